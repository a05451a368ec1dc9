#include "src/launcher/handover_link.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process/child.h"

namespace vq::launcher {
namespace {

TEST(HandoverLink, AcceptsOnlyALoopbackLinkAtTheStartOfTheLine) {
  struct Case {
    std::string line;
    std::optional<std::string> link;  // href
  };
  const Case cases[] = {
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000/"},
      {" \t http://127.0.0.1:3000/app?x=1#top \r", "http://127.0.0.1:3000/app?x=1#top"},
      {"\xe2\x80\x83http://127.0.0.1:8080\xc2\xa0", "http://127.0.0.1:8080/"},
      {"http://127.0.0.1:", "http://127.0.0.1/"},
      {"http://127.0.0.1:80/", "http://127.0.0.1/"},
      {"HTTP://127.0.0.1:3000/", std::nullopt},
      {"http://localhost:3000/", std::nullopt},
      {"Listening on http://127.0.0.1:3000/", std::nullopt},
      {"http://127.0.0.1:65536/", std::nullopt},
      {"http://127.0.0.1:port/", std::nullopt},
      {"http://127.0.0.1", std::nullopt},
      {"http://127.0.0.1:3000@evil.example/", std::nullopt},
      {"http://127.0.0.1:pw@127.0.0.1:3000/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto link = handover_link_in(c.line);
    EXPECT_EQ(link ? std::optional<std::string>(link->href()) : std::nullopt, c.link) << c.line;
  }
}

struct Reading {
  std::optional<std::string> link;
  std::vector<std::string> rest;  // what the continuation reader gets
};

Reading read_from(const std::string& output) {
  auto pipe = process::make_pipe();
  EXPECT_TRUE(pipe.ok());
  EXPECT_EQ(::write(pipe->write_end.get(), output.data(), output.size()),
            static_cast<ssize_t>(output.size()));
  pipe->write_end.reset();
  process::LineReader reader(std::move(pipe->read_end));
  std::string buffer;
  Reading reading;
  if (auto link = read_handover_link(reader, buffer)) reading.link = link->href();
  std::string line;
  while (reader.read_line(line) == process::LineRead::Line) reading.rest.push_back(line);
  return reading;
}

TEST(HandoverLink, ReadingStopsAtTheFirstLinkAndSkipsInvalidAndCutLines) {
  const auto noise_then_link = read_from(
      "starting\nhttp://127.0.0.1:99999/\nhttp://127.0.0.1:4000/\nnow runs in the background\n"
      "http://127.0.0.1:5000/\n");
  EXPECT_EQ(noise_then_link.link, "http://127.0.0.1:4000/");
  EXPECT_EQ(noise_then_link.rest,
            (std::vector<std::string>{"now runs in the background", "http://127.0.0.1:5000/"}));

  const auto last_line_unterminated = read_from("noise\nhttp://127.0.0.1:4000/");
  EXPECT_EQ(last_line_unterminated.link, "http://127.0.0.1:4000/");

  const auto invalid_first = read_from("bad \xff line\nhttp://127.0.0.1:4000/\nafter\n");
  EXPECT_EQ(invalid_first.link, "http://127.0.0.1:4000/");
  EXPECT_EQ(invalid_first.rest, (std::vector<std::string>{"after"}));

  // A link whose line is longer than the reader keeps is no link, even if
  // what is kept of it would parse.
  const std::string overlong =
      "http://127.0.0.1:4000/" + std::string(process::LineReader::kMaxLineBytes, 'a') + "\n";
  const auto cut_first = read_from(overlong + "http://127.0.0.1:5000/\n");
  EXPECT_EQ(cut_first.link, "http://127.0.0.1:5000/");
  const auto cut_only = read_from(overlong);
  EXPECT_EQ(cut_only.link, std::nullopt);

  const auto none = read_from("nothing\nhere\n");
  EXPECT_EQ(none.link, std::nullopt);
  EXPECT_TRUE(none.rest.empty());
}

}  // namespace
}  // namespace vq::launcher
