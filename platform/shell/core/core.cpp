#include "platform/shell/core/core.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "platform/shell/core/asset_request.h"
#include "platform/shell/core/commands.h"
#include "platform/shell/core/paths.h"
#include "platform/url/url.h"

// AddressSanitizer builds: _exit skips LeakSanitizer's check at exit, so
// end_process runs it itself.
#if defined(__SANITIZE_ADDRESS__)
#define VQ_LEAK_CHECK_AT_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_LEAK_CHECK_AT_END 1
#endif
#endif
#ifdef VQ_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

namespace vq::shell {

// ---------------------------------------------------------------------------
// Public handles: thin forwarding to the core.

[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef VQ_LEAK_CHECK_AT_END
  // A leak is reported on standard error and replaces the status with
  // LeakSanitizer's usual 23: under AddressSanitizer its own exit on a leak
  // would be 1, which the application's failures also use.
  constexpr int leak_status = 23;
  if (__lsan_do_recoverable_leak_check() != 0) status = leak_status;
#endif
  ::_exit(status);
}

Result<void> Window::show() const { return core_->window_op(id_, detail::Core::WindowOp::Show); }
Result<void> Window::unminimize() const {
  return core_->window_op(id_, detail::Core::WindowOp::Unminimize);
}
Result<void> Window::set_focus() const {
  return core_->window_op(id_, detail::Core::WindowOp::Focus);
}
Result<void> Window::destroy() const { return core_->destroy_later(id_); }
Result<void> Window::navigate(const url::Url& target) const {
  return core_->window_op(id_, detail::Core::WindowOp::Navigate, target.href());
}
Result<std::string> Window::current_url() const { return core_->current_url(id_); }

Result<void> AppHandle::post(std::function<void()> task) const {
  return core_->post(std::move(task));
}
std::optional<Window> AppHandle::window(std::string_view label) const {
  return core_->window(label);
}
Result<Window> AppHandle::build_window(WindowSpec spec) const {
  return core_->build_window(std::move(spec));
}
Result<std::filesystem::path> AppHandle::resolve_resource(std::string_view relative) const {
  return core_->resolve_resource(relative);
}
Result<std::filesystem::path> AppHandle::config_dir() const { return core_->config_dir(); }
const AppContext& AppHandle::context() const { return core_->context(); }
bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }

App::App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&& other) noexcept {
  if (this != &other) {
    if (core_) core_->finish();
    core_ = std::move(other.core_);
  }
  return *this;
}
App::~App() {
  if (core_) core_->finish();
}
AppHandle App::handle() const { return core_->handle(); }
int App::run(RunCallback callback) { return core_->run(std::move(callback)); }

struct Builder::State {
  std::shared_ptr<Backend> backend;
  std::vector<std::unique_ptr<Facility>> facilities;
  SetupStep setup;
};

Builder::Builder(std::shared_ptr<Backend> backend) : state_(std::make_unique<State>()) {
  state_->backend = std::move(backend);
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::add_facility(std::unique_ptr<Facility> facility) {
  state_->facilities.push_back(std::move(facility));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  state_->setup = std::move(step);
  return *this;
}

Result<App> Builder::build(AppContext context) {
  if (!state_ || !state_->backend) return Error{"the window shell has no backend"};
  auto core =
      std::make_shared<detail::Core>(std::move(state_->backend), std::move(context),
                                     std::move(state_->facilities), std::move(state_->setup));
  state_ = std::make_unique<State>();
  Result<void> started = core->start();
  if (!started) {
    core->finish();
    return started.take_error();
  }
  return App(std::move(core));
}

// ---------------------------------------------------------------------------

namespace detail {
namespace {

[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  end_process(1);
}

Error window_gone() { return Error{"the window no longer exists"}; }

}  // namespace

Core::Core(std::shared_ptr<Backend> backend, AppContext context,
           std::vector<std::unique_ptr<Facility>> facilities, SetupStep setup)
    : backend_(std::move(backend)),
      context_(std::move(context)),
      facilities_(std::move(facilities)),
      setup_(std::move(setup)),
      main_thread_(std::this_thread::get_id()) {}

Core::~Core() = default;

AppHandle Core::handle() { return AppHandle(shared_from_this()); }

bool Core::on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }

Result<void> Core::start() {
  main_thread_ = std::this_thread::get_id();
  // The facilities first: a later copy hands over without ever opening the
  // display or a bus. Nothing they do at this point needs either; no window
  // can exist before the loop runs.
  for (auto& facility : facilities_) {
    Result<FacilityStart> started = facility->on_build(handle());
    if (!started) return started.take_error();
    if (*started == FacilityStart::EndProcess) end_process(0);
  }
  Result<void> connected = backend_->connect(*this);
  if (!connected) return connected;
  // Tasks a facility posted meanwhile wait for the loop, which runs them
  // when it is ready.
  std::lock_guard lock(queue_mutex_);
  backend_connected_ = true;
  return success();
}

int Core::run(RunCallback callback) {
  if (loop_state_ != LoopState::NotStarted || backend_released_) {
    std::fprintf(stderr, "the window shell's event loop can run only once\n");
    return 1;
  }
  main_thread_ = std::this_thread::get_id();
  callback_ = std::move(callback);
  loop_state_ = LoopState::Running;

  backend_->run();

  loop_state_ = LoopState::Ended;
  close_queue();
  deliver_exit();
  finish();
  return 0;
}

void Core::deliver_exit() {
  const RunEvent event{RunEventKind::Exit, {}};
  const AppHandle app = handle();
  if (!facilities_saw_exit_) {
    for (auto& facility : facilities_) facility->on_run_event(*this, app, event);
    facilities_saw_exit_ = true;
  }
  // Their state is saved as it was: now nothing need stay on screen while
  // the callback (which may block) runs and the windows are cleaned up.
  if (!windows_withdrawn_ && !display_lost_) {
    windows_withdrawn_ = true;
    backend_->withdraw_all();
  }
  if (!callback_saw_exit_) {
    callback_saw_exit_ = true;
    if (callback_) callback_(app, event);
  }
}

void Core::on_display_lost() {
  // Nothing native can be cleaned up without the display: the exit event is
  // delivered (what has not been yet) and the process ends here. Reported
  // again from inside the facilities' save (which asks the backend): that
  // save is given up, the stop still comes.
  if (display_lost_) facilities_saw_exit_ = true;
  display_lost_ = true;
  quitting_ = true;
  loop_state_ = LoopState::Ended;
  close_queue();
  deliver_exit();
  end_process(1);
}

void Core::finish() {
  if (backend_released_) return;
  backend_released_ = true;
  close_queue();
  backend_->shutdown();
  std::map<NativeWindowId, WindowEntry> gone;
  {
    std::lock_guard lock(windows_mutex_);
    gone.swap(windows_);
  }
  // Release facilities and captures on this (main) thread, not in ~Core on
  // whichever thread drops the last handle.
  gone.clear();
  setup_ = nullptr;
  callback_ = nullptr;
  facilities_.clear();
}

// --- the task queue --------------------------------------------------------

Result<void> Core::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    if (!queue_closed_) {
      queue_.push_back(std::move(task));
      // Under the lock, so the loop cannot be shut down between the push and
      // the wake.
      if (backend_connected_) backend_->wake();
      return success();
    }
  }
  // `task` is destroyed on return, outside the lock.
  return Error{"the event loop has ended"};
}

void Core::close_queue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    queue_closed_ = true;
    dropped.swap(queue_);
  }
  // Destroyed without running, outside the lock: their destructors may post.
  dropped.clear();
}

void Core::drain_queue() {
  size_t budget = 0;
  {
    std::lock_guard lock(queue_mutex_);
    budget = queue_.size();
  }
  // Only what was queued when the drain began; later posts woke the loop
  // again, so other events are not starved.
  while (budget-- > 0 && !quitting_) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void Core::on_wake() {
  if (ready_) drain_queue();
}

// --- start-up --------------------------------------------------------------

void Core::on_loop_ready() {
  // Quit before the loop ran (a quit signal while starting): nothing is
  // set up, and the loop ends at once.
  if (quitting_) return;
  for (const auto& label : context_.config.windows) {
    WindowSpec spec;
    spec.label = label;
    spec.content = WindowContent::app_asset("index.html");
    spec.title = context_.config.product_name;
    Result<Window> made = build_window(std::move(spec));
    if (!made) fatal("Failed to setup app: " + made.error().message);
  }
  if (context_.assets) context_.assets->prepare_assets(handle());
  if (SetupStep step = std::exchange(setup_, nullptr)) {
    Result<void> done = step(handle());
    // The step's captures go now, whatever it returned.
    step = nullptr;
    if (!done) fatal("Failed to setup app: " + done.error().message);
  }
  emit(RunEventKind::Ready);
  ready_ = true;
  drain_queue();
}

// --- run events ------------------------------------------------------------

void Core::emit(RunEventKind kind, std::string label) {
  const RunEvent event{kind, std::move(label)};
  const AppHandle app = handle();
  for (auto& facility : facilities_) facility->on_run_event(*this, app, event);
  if (callback_) callback_(app, event);
}

// --- windows ---------------------------------------------------------------

std::shared_ptr<const WindowSpec> Core::spec_of(NativeWindowId id) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.spec;
}

std::optional<NativeWindowId> Core::id_of(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [id, entry] : windows_) {
    if (entry.spec->label == label) return id;
  }
  return std::nullopt;
}

bool Core::is_live(NativeWindowId id) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.count(id) != 0;
}

std::optional<Window> Core::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [id, entry] : windows_) {
    if (entry.spec->label == label) return Window(shared_from_this(), entry.spec->label, id);
  }
  return std::nullopt;
}

std::string Core::content_url_for(const WindowContent& content) const {
  if (content.kind == WindowContent::Kind::External) return content.target;
  std::string_view path = content.target;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAppAssetScheme) + "://" + std::string(kAppAssetHost) + "/" +
         std::string(path);
}

Result<Window> Core::build_window(WindowSpec spec) {
  if (!on_main_thread()) return Error{"windows can only be built on the main thread"};
  if (loop_state_ == LoopState::Ended || backend_released_) {
    return Error{"the event loop has ended"};
  }
  std::string url = content_url_for(spec.content);
  return create_window(std::move(spec), std::move(url), std::nullopt);
}

Result<Window> Core::create_window(WindowSpec spec, std::string content_url,
                                   std::optional<NativeWindowId> opener) {
  if (spec.label.empty()) return Error{"a window needs a label"};
  auto shared = std::make_shared<const WindowSpec>(std::move(spec));
  const std::string& label = shared->label;
  NativeWindowId id = 0;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [other, entry] : windows_) {
      if (entry.spec->label == label) {
        return Error{"a window with the label \"" + label + "\" already exists"};
      }
    }
    id = next_window_id_++;
    windows_.emplace(id, WindowEntry{shared});
  }

  NativeWindowRequest request;
  request.id = id;
  request.label = label;
  request.title = shared->title;
  request.inner_size = shared->inner_size;
  request.min_inner_size = shared->min_inner_size;
  request.resizable = shared->resizable;
  request.placement = shared->placement;
  request.content_url = std::move(content_url);
  request.opener = opener;
  Result<void> created = backend_->create_window(request);
  if (!created) {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(id);
    return created.take_error();
  }

  bool hidden = false;
  for (auto& facility : facilities_) {
    if (facility->on_window_created(*this, label) == InitialVisibility::Hidden) hidden = true;
  }
  if (!hidden && is_live(id)) {
    {
      std::lock_guard lock(windows_mutex_);
      if (auto it = windows_.find(id); it != windows_.end()) it->second.shown = true;
    }
    backend_->show(id);
    backend_->focus(id);
  }
  if (is_live(id)) emit(RunEventKind::WindowCreated, label);
  return Window(shared_from_this(), label, id);
}

Result<void> Core::window_op(NativeWindowId id, WindowOp op, std::string url) {
  if (!is_live(id)) return window_gone();
  auto carry_out = [this, id, op](const std::string& target) {
    if (!is_live(id)) return;
    switch (op) {
      case WindowOp::Show:
        backend_->show(id);
        break;
      case WindowOp::Unminimize:
        backend_->unminimize(id);
        break;
      case WindowOp::Focus:
        backend_->focus(id);
        break;
      case WindowOp::Navigate:
        backend_->navigate(id, target);
        break;
    }
  };
  if (on_main_thread()) {
    carry_out(url);
    return success();
  }
  return post([self = shared_from_this(), carry_out, url = std::move(url)] { carry_out(url); });
}

Result<void> Core::destroy_later(NativeWindowId id) {
  if (!is_live(id)) return window_gone();
  return post([self = shared_from_this(), id] { self->destroy_now(id, DestroyCause::Program); });
}

Result<std::string> Core::current_url(NativeWindowId id) {
  if (!is_live(id)) return window_gone();
  if (on_main_thread()) return backend_->current_url(id);

  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<std::string>> value;
    void set(Result<std::string> result) {
      std::lock_guard lock(mutex);
      if (!value) value.emplace(std::move(result));
      ready.notify_all();
    }
  };
  // Answers with an error when the task is destroyed without running.
  struct Promise {
    std::shared_ptr<Answer> answer;
    ~Promise() { answer->set(Error{"the event loop ended before the request was carried out"}); }
  };
  auto answer = std::make_shared<Answer>();
  std::shared_ptr<Promise> promise(new Promise{answer});
  Result<void> queued = post([self = shared_from_this(), id, promise = std::move(promise)] {
    promise->answer->set(self->is_live(id) ? self->backend_->current_url(id) : window_gone());
  });
  if (!queued) return queued.take_error();
  std::unique_lock lock(answer->mutex);
  answer->ready.wait(lock, [&] { return answer->value.has_value(); });
  return std::move(*answer->value);
}

void Core::destroy_now(NativeWindowId id, DestroyCause cause) {
  std::string label;
  bool last_on_screen = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second.closing) return;
    if (cause == DestroyCause::Program && it->second.on_screen) {
      // The window the user sees, replaced by one that is not on screen yet
      // (the loading window by "main"): it stays until its successor is
      // there, so the screen is never empty in between and the user's close
      // of it meanwhile still reaches us (a close the display sends for a
      // window already destroyed is lost).
      bool other_on_screen = false;
      bool other_on_its_way = false;
      for (const auto& [other, entry] : windows_) {
        if (other == id || entry.closing || entry.destroy_when_replaced) continue;
        other_on_screen = other_on_screen || entry.on_screen;
        other_on_its_way = other_on_its_way || (entry.shown && !entry.on_screen);
      }
      if (!other_on_screen && other_on_its_way) {
        it->second.destroy_when_replaced = true;
        return;
      }
    }
    it->second.closing = true;
    label = it->second.spec->label;
  }
  // While the native window still exists, so its state can be read.
  emit(RunEventKind::WindowDestroyed, label);
  backend_->destroy(id);
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(id);
    last = windows_.empty();
    // What the user can see decides: a close that leaves windows that have
    // not come on screen (and so, for the user, nothing) ends the
    // application as the last window's does.
    last_on_screen = std::none_of(windows_.begin(), windows_.end(),
                                  [](const auto& window) { return window.second.on_screen; });
  }
  if ((last || (cause == DestroyCause::User && last_on_screen)) &&
      loop_state_ == LoopState::Running && !quitting_) {
    emit(RunEventKind::ExitRequested);
    // Never prevented.
    quitting_ = true;
    backend_->quit();
    return;
  }
  // A window kept for a successor that has just gone without coming on
  // screen has nothing left to wait for.
  std::vector<NativeWindowId> kept;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [other, entry] : windows_) {
      if (entry.destroy_when_replaced && !entry.closing) kept.push_back(other);
    }
  }
  for (NativeWindowId other : kept) destroy_now(other, DestroyCause::Program);
}

// --- backend reports -------------------------------------------------------

void Core::on_close_requested(NativeWindowId id) {
  std::string label;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second.closing) return;
    label = it->second.spec->label;
  }
  emit(RunEventKind::WindowCloseRequested, label);
  destroy_now(id, DestroyCause::User);
}

void Core::on_window_on_screen(NativeWindowId id) {
  std::vector<NativeWindowId> replaced;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second.closing || it->second.on_screen) return;
    it->second.on_screen = true;
    if (it->second.destroy_when_replaced) return;
    for (const auto& [other, entry] : windows_) {
      if (entry.destroy_when_replaced && !entry.closing) replaced.push_back(other);
    }
  }
  // Its successor is there: the window the program destroyed goes now.
  for (NativeWindowId other : replaced) destroy_now(other, DestroyCause::Program);
}

void Core::on_quit_requested() {
  if (quitting_) return;
  quitting_ = true;
  backend_->quit();
}

void Core::on_quit_stuck() {
  if (loop_state_ != LoopState::Running) return;
  // The loop will not return to run(): the exit happens here. The native
  // windows are left to the end of the process rather than torn down under
  // the nested loop that still uses them.
  loop_state_ = LoopState::Ended;
  close_queue();
  deliver_exit();
  end_process(0);
}

bool Core::on_navigation(NativeWindowId id, std::string_view url) {
  std::shared_ptr<const WindowSpec> spec = spec_of(id);
  if (!spec || !spec->navigation_filter) return true;
  std::optional<url::Url> target = url::parse(url);
  if (!target) return true;
  return spec->navigation_filter(*target);
}

NewWindowAnswer Core::on_new_window(NativeWindowId id, std::string_view url,
                                    const WindowFeatures& features) {
  std::shared_ptr<const WindowSpec> spec = spec_of(id);
  if (!spec || !spec->new_window_handler) return NewWindowAnswer::Deny;
  std::optional<url::Url> target = url::parse(url);
  if (!target) return NewWindowAnswer::Deny;
  return spec->new_window_handler(*target, features);
}

std::optional<NativeWindowId> Core::open_popup(NativeWindowId opener, std::string_view url,
                                               const WindowFeatures& features) {
  std::shared_ptr<const WindowSpec> parent = spec_of(opener);
  if (!parent || quitting_) return std::nullopt;
  WindowSpec spec;
  {
    std::lock_guard lock(windows_mutex_);
    spec.label = parent->label + "-popup-" + std::to_string(next_window_id_);
  }
  spec.content = WindowContent{WindowContent::Kind::External, std::string(url)};
  spec.title = parent->title;
  spec.inner_size = parent->inner_size;
  if (features.width && *features.width > 0) spec.inner_size.width = *features.width;
  if (features.height && *features.height > 0) spec.inner_size.height = *features.height;
  spec.navigation_filter = parent->navigation_filter;
  spec.new_window_handler = parent->new_window_handler;
  Result<Window> made = create_window(std::move(spec), std::string(url), opener);
  if (!made) return std::nullopt;
  return id_of(made->label());
}

Result<std::string> Core::on_command(NativeWindowId id, const CommandCall& call) {
  std::shared_ptr<const WindowSpec> spec = spec_of(id);
  CommandCaller caller;
  if (spec) {
    caller.window_label = spec->label;
    caller.webview_label = spec->label;
  }
  caller.app_page = is_app_page(call.frame_url, call.frame_origin);
  caller.origin = caller.app_page ? app_page_origin() : call.frame_origin;
  return route_command(context_.command_grants.grants, caller, call.name);
}

AssetResponse Core::on_asset_request(std::string_view path) {
  if (!context_.assets) return AssetResponse{404, {}, {}, {}};
  Result<AssetResponse> response =
      serve_asset(*context_.assets, context_.config.security, path, system_random_u64);
  if (!response) fatal(response.error().message);
  return std::move(*response);
}

// --- WindowHost ------------------------------------------------------------

std::vector<std::string> Core::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [id, entry] : windows_) labels.push_back(entry.spec->label);
  return labels;
}

std::optional<WindowGeometry> Core::geometry(const std::string& label) const {
  std::optional<NativeWindowId> id = id_of(label);
  if (!id) return std::nullopt;
  return backend_->geometry(*id);
}

void Core::apply_geometry(const std::string& label, const WindowGeometry& state, StateKinds kinds) {
  if (std::optional<NativeWindowId> id = id_of(label)) backend_->apply_geometry(*id, state, kinds);
}

std::vector<MonitorArea> Core::monitors() const { return backend_->monitors(); }

// --- paths -----------------------------------------------------------------

Result<std::filesystem::path> Core::resolve_resource(std::string_view relative) const {
  Result<std::filesystem::path> exe = executable_path();
  if (!exe) return exe.take_error();
  return resolve_in(resource_dir_for(*exe, context_.identity.package_name), relative);
}

Result<std::filesystem::path> Core::config_dir() const {
  auto env = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
  };
  return config_dir_for(env("XDG_CONFIG_HOME"), env("HOME"), context_.config.identifier);
}

}  // namespace detail
}  // namespace vq::shell
