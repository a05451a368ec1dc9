// The yardstick of the benchmarks: the bare engine. One GTK 3 window with one
// WebKitGTK web view on a URL, and optionally a second view later, with
// nothing of the application around it (no asset scheme, no facilities, no
// launcher). Ctrl+Q or closing the last window ends it.
//
//   bench_minimal_webview [options] URL
//     --second-url=URL        open a second window on URL ...
//     --second-after-ms=N     ... N ms after the first page has loaded (0)
//     --second-from-stdin     open the second window on the first line of
//                             standard input that starts with "http://"
//                             (pipe a program's link into it)
//     --related               the second view shares the first view's web
//                             process
//     --prepare-second        make the second view (own web process, on an
//                             empty page) once the first page has loaded,
//                             and only load the URL into it later
//     --close-first           destroy the first window once the second exists
//     --main-size             make the first window like the second
//     --exit-at-once          end at once, before anything else (no URL
//                             needed): what starting a program linked
//                             against these libraries costs
//
// The first window is 520 x 420, fixed and centred, the second 1280 x 860,
// as the application's loading and main windows are.

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

typedef struct {
  const char* second_url;
  int second_after_ms;
  gboolean second_from_stdin;
  gboolean related;
  gboolean prepare_second;
  WebKitWebView* prepared;
  gboolean close_first;
  gboolean main_size;

  GtkWidget* first_window;
  WebKitWebView* first_view;
  gboolean first_loaded;
  gboolean second_opened;
  int open_windows;
  GString* stdin_line;
} Bench;

static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  (void)widget;
  (void)data;
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    gtk_main_quit();
    return TRUE;
  }
  return FALSE;
}

static void on_window_destroy(GtkWidget* widget, gpointer data) {
  Bench* bench = data;
  if (widget == bench->first_window) {
    bench->first_window = NULL;
    bench->first_view = NULL;
  }
  if (--bench->open_windows == 0) gtk_main_quit();
}

typedef enum { FIRST_WINDOW, SECOND_WINDOW } WindowKind;

static GtkWidget* open_window(Bench* bench, WebKitWebView* view, WindowKind kind, const char* url) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velmora Quillmoor");
  if (kind == FIRST_WINDOW && !bench->main_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view), 520, 420);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), bench);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), bench);
  ++bench->open_windows;
  webkit_web_view_load_uri(view, url);
  gtk_widget_show_all(window);
  return window;
}

static void open_second(Bench* bench, const char* url) {
  if (bench->second_opened) return;
  bench->second_opened = TRUE;
  WebKitWebView* view = NULL;
  WebKitWebView* prepared = bench->prepared;
  bench->prepared = NULL;
  if (prepared != NULL) {
    view = prepared;
  } else if (bench->related && bench->first_view != NULL) {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(bench->first_view));
  } else {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  }
  open_window(bench, view, SECOND_WINDOW, url);
  if (prepared != NULL) g_object_unref(prepared);  // the window holds it now
  if (bench->close_first && bench->first_window != NULL) gtk_widget_destroy(bench->first_window);
}

static gboolean open_second_later(gpointer data) {
  Bench* bench = data;
  open_second(bench, bench->second_url);
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  Bench* bench = data;
  if (event != WEBKIT_LOAD_FINISHED || bench->first_loaded) return;
  bench->first_loaded = TRUE;
  if (bench->prepare_second && !bench->second_opened) {
    bench->prepared = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    // An empty document, not a load of about:blank, which would stay in
    // the history.
    webkit_web_view_load_html(bench->prepared, "", "about:blank");
  }
  if (bench->second_url != NULL) g_timeout_add(bench->second_after_ms, open_second_later, bench);
}

static gboolean on_stdin(gint fd, GIOCondition condition, gpointer data) {
  (void)condition;
  Bench* bench = data;
  char chunk[4096];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return G_SOURCE_REMOVE;
  for (ssize_t i = 0; i < n; ++i) {
    if (chunk[i] != '\n') {
      g_string_append_c(bench->stdin_line, chunk[i]);
      continue;
    }
    char* line = g_strstrip(g_strdup(bench->stdin_line->str));
    g_string_truncate(bench->stdin_line, 0);
    if (g_str_has_prefix(line, "http://")) open_second(bench, line);
    g_free(line);
  }
  // Keep draining stdin so the writer never blocks on a full pipe.
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  // Before any other work, argument parsing included: only the loading and
  // linking of the libraries is measured.
  if (argc == 2 && strcmp(argv[1], "--exit-at-once") == 0) return 0;
  Bench bench = {0};
  bench.stdin_line = g_string_new(NULL);
  const char* first_url = NULL;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (g_str_has_prefix(arg, "--second-url=")) {
      bench.second_url = arg + strlen("--second-url=");
    } else if (g_str_has_prefix(arg, "--second-after-ms=")) {
      bench.second_after_ms = atoi(arg + strlen("--second-after-ms="));
    } else if (strcmp(arg, "--second-from-stdin") == 0) {
      bench.second_from_stdin = TRUE;
    } else if (strcmp(arg, "--prepare-second") == 0) {
      bench.prepare_second = TRUE;
    } else if (strcmp(arg, "--related") == 0) {
      bench.related = TRUE;
    } else if (strcmp(arg, "--close-first") == 0) {
      bench.close_first = TRUE;
    } else if (strcmp(arg, "--main-size") == 0) {
      bench.main_size = TRUE;
    } else if (arg[0] == '-') {
      fprintf(stderr, "bench_minimal_webview: unknown option %s\n", arg);
      return 2;
    } else {
      first_url = arg;
    }
  }
  if (first_url == NULL) {
    fprintf(stderr, "usage: bench_minimal_webview [options] URL\n");
    return 2;
  }

  gtk_init(&argc, &argv);
  bench.first_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_signal_connect(bench.first_view, "load-changed", G_CALLBACK(on_load_changed), &bench);
  bench.first_window = open_window(&bench, bench.first_view, FIRST_WINDOW, first_url);
  if (bench.second_from_stdin) g_unix_fd_add(STDIN_FILENO, G_IO_IN | G_IO_HUP, on_stdin, &bench);

  gtk_main();
  g_string_free(bench.stdin_line, TRUE);
  return 0;
}
