/*
 * Tests the SRT, VTT and JSON result writers through their public write, formatTime, formatSegment
 * and formatTiming calls, comparing output with literal strings and with fixture files. Helper
 * functions build TranscriptionResult values, and each test writes into its own TempDir so files
 * from one case never meet another's. The cases cover how times are truncated, clamped or
 * rejected, text that tries to forge cues, a subclass that overrides formatTime, percent-encoded
 * file URLs, and whether every writer replaces its file whole or leaves the old one untouched when
 * it fails.
 */
#include "DivuvovIze/Writing/ResultWriting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include <sys/stat.h>

#include "tests/support/FileSizeLimit.hpp"
#include "tests/support/TempDir.hpp"

namespace divuvovize {
namespace {

// Sets only the timing, text and optional word list; every other segment field keeps its default,
// so comparisons after a JSON round trip also compare those defaults.
TranscriptionSegment segment(float start, float end, std::string text,
                             std::optional<std::vector<WordTiming>> words = std::nullopt) {
  TranscriptionSegment s;
  s.start = start;
  s.end = end;
  s.text = std::move(text);
  s.words = std::move(words);
  return s;
}

// Three segments: one with three words, one without words (longer than an hour at its end),
// one whose word list is present but empty.
std::shared_ptr<TranscriptionResult> threeSegments() {
  // Each call builds a fresh shared result, so a test that mutates it through setSeekTime or
  // modifySegments cannot affect another test.
  return std::make_shared<TranscriptionResult>(
      " Hello there world. Second part. Third.",
      std::vector<TranscriptionSegment>{
          segment(0.0f, 2.3f, " Hello there world.",
                  std::vector<WordTiming>{{" Hello", {1}, 0.0f, 0.48f, 0.9f},
                                          {" there", {2}, 0.48f, 1.0f, 0.9f},
                                          {" world.", {3, 4}, 1.0f, 2.3f, 0.9f}}),
          segment(61.5f, 3661.25f, " Second part."),
          segment(3661.25f, 3662.0f, " Third.", std::vector<WordTiming>{})},
      "en");
}

// The expected strings show truncation, not rounding: 2.3f is stored just below 2.3, so its
// milliseconds print as 299. 3599.999f stays under an hour and gets no hour field when hours are
// not forced, while 3600.0f gets one even with hours set to false.
TEST(ResultWritersTest, FormatTimeTruncatesInSinglePrecision) {
  struct Case {
    float seconds;
    bool hours;
    const char *marker;
    const char *text;
  };
  const std::vector<Case> cases = {
      {2.3f, true, ",", "00:00:02,299"},     {61.5f, false, ".", "01:01.500"},
      {3600.0f, false, ".", "01:00:00.000"}, {3661.25f, true, ",", "01:01:01,250"},
      {0.48f, false, ".", "00:00.480"},      {3599.999f, false, ".", "59:59.999"},
      {0.0f, true, ",", "00:00:00,000"},
  };
  // Only formatting calls are made, so the directory given to the writer is never touched.
  const WriteSRT writer("/unused");
  for (const auto &c : cases) {
    // Prints the input seconds on failure so the failing row can be identified.
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(writer.formatTime(c.seconds, c.hours, c.marker), c.text);
  }
}

// Every negative input, including -0.0f and -5e9, which is far below the int range, must print as
// zero with no minus sign. The file writes then check that a segment starting before zero is
// clamped in both formats.
TEST(ResultWritersTest, NegativeTimesAreWrittenAsTheStart) {
  struct Case {
    float seconds;
    bool hours;
    const char *marker;
    const char *text;
  };
  const std::vector<Case> cases = {
      {-0.5f, true, ",", "00:00:00,000"},   {-3601.0f, true, ",", "00:00:00,000"},
      {-0.001f, false, ".", "00:00.000"},   {-0.0f, false, ".", "00:00.000"},
      {-5.0e9f, true, ",", "00:00:00,000"},
  };
  const WriteSRT writer("/unused");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(writer.formatTime(c.seconds, c.hours, c.marker), c.text);
  }
  mqtest::TempDir dir;
  const TranscriptionResult result("", {segment(-1.25f, 2.0f, " early")}, "en");
  ASSERT_TRUE(WriteSRT(dir.path().string()).write(result, "early").isSuccess());
  ASSERT_TRUE(WriteVTT(dir.path().string()).write(result, "early").isSuccess());
  // The SRT cue is an index, comma-marked times with hours, the text and a blank line. VTT has a
  // header and dot-marked times with no hour field under an hour.
  EXPECT_EQ(mqtest::TempDir::read(dir / "early.srt"),
            "1\n00:00:00,000 --> 00:00:02,000\n early\n\n");
  EXPECT_EQ(mqtest::TempDir::read(dir / "early.vtt"),
            "WEBVTT\n\n00:00.000 --> 00:02.000\n early\n\n");
}

// Text that tries to end its cue and start others stays inside one cue.
// A stem as long as a file name allows with the format's extension: the temporary file the
// subtitle writers go through must not be longer.
TEST(ResultWritersTest, SubtitlesOfALongStemAreWritten) {
  mqtest::TempDir dir;
  // 250 characters plus a four-character extension gives 254 bytes, so on a filesystem with a
  // 255-byte name limit, any temporary name longer than the final one would fail.
  const std::string stem(250, 's');
  // No segments are given: only the length of the name is under test.
  const TranscriptionResult result("x", {}, "en");
  const auto srt = WriteSRT(dir.path().string()).write(result, stem);
  EXPECT_TRUE(srt.isSuccess()) << srt.errorMessage();
  const auto vtt = WriteVTT(dir.path().string()).write(result, stem);
  EXPECT_TRUE(vtt.isSuccess()) << vtt.errorMessage();
  EXPECT_TRUE(std::filesystem::exists(dir / (stem + ".srt")));
  EXPECT_TRUE(std::filesystem::exists(dir / (stem + ".vtt")));
}

// The rows show the rule: blank lines inside text collapse so the text cannot end its cue, CRLF
// becomes LF, and blank or whitespace-only lines at either end are dropped while the first line's
// leading space is kept. VTT alone escapes "-->" as "--&gt;", and text made only of newlines
// becomes empty.
TEST(ResultWritersTest, SegmentTextCannotAddCues) {
  struct Case {
    const char *text;
    const char *srtText;
    const char *vttText;
  };
  const std::vector<Case> cases = {
      {" a\n\n2\n00:00:05,000 --> 00:00:06,000\n injected",
       " a\n2\n00:00:05,000 --> 00:00:06,000\n injected",
       " a\n2\n00:00:05,000 --&gt; 00:00:06,000\n injected"},
      {" a\r\n\r\n00:05.000 --> 00:06.000\r\nx", " a\n00:05.000 --> 00:06.000\nx",
       " a\n00:05.000 --&gt; 00:06.000\nx"},
      {"\n\n lead and trail\n \t\n", " lead and trail", " lead and trail"},
      {" one --> two", " one --> two", " one --&gt; two"},
      {" kept\nsecond line", " kept\nsecond line", " kept\nsecond line"},
      {"\n\n", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    mqtest::TempDir dir;
    // A second segment follows, so the expected output proves that the injected text did not start
    // a cue of its own: the next cue is still numbered 2.
    const TranscriptionResult result(
        "", {segment(1.0f, 2.0f, c.text), segment(3.0f, 4.0f, " next")}, "en");
    ASSERT_TRUE(WriteSRT(dir.path().string()).write(result, "cues").isSuccess());
    ASSERT_TRUE(WriteVTT(dir.path().string()).write(result, "cues").isSuccess());
    EXPECT_EQ(mqtest::TempDir::read(dir / "cues.srt"),
              std::string("1\n00:00:01,000 --> 00:00:02,000\n") + c.srtText +
                  "\n\n2\n00:00:03,000 --> 00:00:04,000\n next\n\n");
    EXPECT_EQ(mqtest::TempDir::read(dir / "cues.vtt"),
              std::string("WEBVTT\n\n00:01.000 --> 00:02.000\n") + c.vttText +
                  "\n\n00:03.000 --> 00:04.000\n next\n\n");
  }
  // Word cues go through the same rule.
  const WriteVTT writer("/unused");
  // formatTiming applies the same collapsing and escaping to a single word cue.
  EXPECT_EQ(writer.formatTiming(0.0f, 1.0f, " w\n\n-->"),
            "00:00.000 --> 00:01.000\n w\n--&gt;\n\n");
}

// A writer with its own time format: the cue layouts must pick it up.
class WholeSecondsVTT : public WriteVTT {
public:
  using WriteVTT::WriteVTT;
  // Truncates to whole seconds with an int cast and adds "h" only when hours are forced, so its
  // output is easy to tell apart from the writer's own format.
  std::string formatTime(float seconds, bool alwaysIncludeHours,
                         const std::string &decimalMarker) const override {
    return std::to_string(static_cast<int>(seconds)) + (alwaysIncludeHours ? "h" : "") +
           decimalMarker;
  }
};

TEST(ResultWritersTest, CueLayoutsUseTheWritersOwnTimeFormat) {
  const WholeSecondsVTT writer("/unused");
  // formatSegment forces hours with a comma marker, so 1.5 becomes "1h," and 62 becomes "62h,".
  // formatTiming passes no hours and a dot, giving "1." and "62.". Both therefore reach formatTime
  // through the virtual call.
  EXPECT_EQ(writer.formatSegment(3, 1.5f, 62.0f, " a"), "3\n1h, --> 62h,\n a\n\n");
  EXPECT_EQ(writer.formatTiming(1.5f, 62.0f, " a"), "1. --> 62.\n a\n\n");

  mqtest::TempDir dir;
  WholeSecondsVTT fileWriter(dir.path().string());
  const TranscriptionResult result("", {segment(0.0f, 2.5f, " x")}, "en");
  ASSERT_TRUE(fileWriter.write(result, "own").isSuccess());
  // The whole-file path also uses the override: 0.0 prints as "0." and 2.5 as "2.".
  EXPECT_EQ(mqtest::TempDir::read(dir / "own.vtt"), "WEBVTT\n\n0. --> 2.\n x\n\n");
}

// Besides matching the fixtures, the test checks that write returns the file URL of what it wrote,
// and that only the two results remain in the directory.
TEST(ResultWritersTest, SubtitleFilesMatchTheGoldenFiles) {
  mqtest::TempDir dir;
  const auto result = threeSegments();
  WriteSRT srt(dir.path().string());
  WriteVTT vtt(dir.path().string());
  const auto srtOutcome = srt.write(*result, "three-segments");
  const auto vttOutcome = vtt.write(*result, "three-segments");
  ASSERT_TRUE(srtOutcome.isSuccess()) << srtOutcome.errorMessage();
  ASSERT_TRUE(vttOutcome.isSuccess()) << vttOutcome.errorMessage();
  EXPECT_EQ(mqtest::TempDir::read(dir / "three-segments.srt"),
            mqtest::TempDir::read(mqtest::fixturePath("results/three-segments.srt")));
  EXPECT_EQ(mqtest::TempDir::read(dir / "three-segments.vtt"),
            mqtest::TempDir::read(mqtest::fixturePath("results/three-segments.vtt")));
  EXPECT_EQ(srtOutcome.value(),
            ResultWriting::fileURLString((dir / "three-segments.srt").string()));
  // No temporary file is left beside the written ones.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// Fills in the timings and the per-segment decoding fields so the fixture covers them with
// non-default values.
TEST(ResultWritersTest, JsonLayoutMatchesTheGoldenFile) {
  mqtest::TempDir dir;
  TranscriptionTimings timings;
  timings.pipelineStart = 1000.5;
  timings.fullPipeline = 0.75;
  timings.totalDecodingLoops = 12;
  TranscriptionSegment first =
      segment(0.0f, 2.3f, " Hi there.",
              std::vector<WordTiming>{{" Hi", {2425}, 0.0f, 0.4f, 0.9f},
                                      {" there.", {612, 13}, 0.4f, 2.3f, 0.8f}});
  // The two words' tokens, {2425} and {612, 13}, sit in order between two other tokens.
  // tokenLogProbs has exactly one entry for each token.
  first.tokens = {50364, 2425, 612, 13, 50479};
  first.tokenLogProbs = {
      {{50364, -0.1f}}, {{2425, -0.2f}}, {{612, -0.3f}}, {{13, -0.4f}}, {{50479, -0.5f}}};
  first.temperature = 0.2f;
  first.avgLogprob = -0.3f;
  first.compressionRatio = 0.9f;
  first.noSpeechProb = 0.01f;
  const TranscriptionResult result(" Hi there.", {first}, "en", timings, 2.3f);
  const auto outcome = WriteJSON(dir.path().string()).write(result, "golden");
  ASSERT_TRUE(outcome.isSuccess()) << outcome.errorMessage();
  EXPECT_EQ(mqtest::TempDir::read(dir / "golden.json"),
            mqtest::TempDir::read(mqtest::fixturePath("results/one-segment.json")));
}

// An older file at the target name is replaced, not appended to. An empty result gives an empty
// SRT and a VTT holding only its header.
TEST(ResultWritersTest, EmptyResultAndReplacedFiles) {
  mqtest::TempDir dir;
  dir.write("empty.srt", "old contents that must go");
  const TranscriptionResult empty("", {}, "en");
  ASSERT_TRUE(WriteSRT(dir.path().string()).write(empty, "empty").isSuccess());
  ASSERT_TRUE(WriteVTT(dir.path().string()).write(empty, "empty").isSuccess());
  EXPECT_EQ(mqtest::TempDir::read(dir / "empty.srt"), "");
  EXPECT_EQ(mqtest::TempDir::read(dir / "empty.vtt"), "WEBVTT\n\n");
  // A name with an extension gets a second one.
  ASSERT_TRUE(WriteSRT(dir.path().string()).write(empty, "take.srt").isSuccess());
  EXPECT_TRUE(std::filesystem::exists(dir / "take.srt.srt"));
}

// The stem "a b" checks that the space is percent-encoded in the returned URL while the file on
// disk keeps it. The text must begin with two-space-indented "text" and must round-trip through
// fromJson with its text, segments and seek time intact.
TEST(ResultWritersTest, JsonFileReadsBackAndReturnsAPercentEncodedFileURL) {
  mqtest::TempDir dir;
  const auto result = threeSegments();
  result->setSeekTime(3662.0f);
  WriteJSON writer(dir.path().string());
  const auto outcome = writer.write(*result, "a b");
  ASSERT_TRUE(outcome.isSuccess()) << outcome.errorMessage();
  const std::string url = outcome.value();
  EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
  EXPECT_NE(url.find("/a%20b.json"), std::string::npos) << url;
  const std::string text = mqtest::TempDir::read(dir / "a b.json");
  EXPECT_EQ(text.substr(0, 11), "{\n  \"text\":") << text;
  const auto decoded = TranscriptionResult::fromJson(Json::parse(text));
  EXPECT_EQ(decoded->text(), result->text());
  EXPECT_EQ(decoded->segments(), result->segments());
  EXPECT_EQ(decoded->seekTime(), std::optional<float>(3662.0f));
  EXPECT_EQ(ResultWriting::fileURLString("/tmp/out/a b"), "file:///tmp/out/a%20b");
  // Non-ASCII bytes, '#' and '?' are percent-encoded; slashes are not.
  EXPECT_EQ(ResultWriting::fileURLString("/tmp/é#?"), "file:///tmp/%C3%A9%23%3F");
}

// Failures come back as a WriteResult value rather than a thrown exception. The NaN error names
// the JSON path of the bad field, and no file is created for it.
TEST(ResultWritersTest, FailuresComeBackAsValuesAndWriteNothing) {
  mqtest::TempDir dir;
  auto result = threeSegments();
  result->modifySegments(
      [](auto &segments) { segments[1].avgLogprob = std::numeric_limits<float>::quiet_NaN(); });
  const auto nanOutcome = WriteJSON(dir.path().string()).write(*result, "nan");
  ASSERT_FALSE(nanOutcome.isSuccess());
  EXPECT_NE(nanOutcome.errorMessage().find("segments[1].avgLogprob"), std::string::npos)
      << nanOutcome.errorMessage();
  // Reading value() from a failed result throws the stored encoding error instead of returning a
  // string.
  EXPECT_THROW(nanOutcome.value(), JsonEncodingError);
  EXPECT_FALSE(std::filesystem::exists(dir / "nan.json"));

  // A cue time that is not a finite number fails the subtitle writers instead of printing an
  // undefined conversion.
  auto badTime = threeSegments();
  // An infinite end time must make both subtitle writers fail, with "inf" in the message, and
  // neither may leave a file behind.
  badTime->modifySegments(
      [](auto &segments) { segments[1].end = std::numeric_limits<float>::infinity(); });
  const auto srtOutcome = WriteSRT(dir.path().string()).write(*badTime, "inf");
  ASSERT_FALSE(srtOutcome.isSuccess());
  EXPECT_NE(srtOutcome.errorMessage().find("inf"), std::string::npos) << srtOutcome.errorMessage();
  EXPECT_FALSE(WriteVTT(dir.path().string()).write(*badTime, "inf").isSuccess());
  EXPECT_FALSE(std::filesystem::exists(dir / "inf.srt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "inf.vtt"));

  // A directory that does not exist is not created: every writer fails.
  const auto missing = (dir / "no-such-folder").string();
  EXPECT_FALSE(WriteJSON(missing).write(*threeSegments(), "x").isSuccess());
  EXPECT_FALSE(WriteSRT(missing).write(*threeSegments(), "x").isSuccess());
  EXPECT_FALSE(WriteVTT(missing).write(*threeSegments(), "x").isSuccess());
}

// A result whose every file is well over 4 KB.
std::shared_ptr<TranscriptionResult> longResult() {
  // Each of the 200 cues carries about 31 characters of text plus its timing line, so every format
  // comes to well over 4096 bytes.
  std::vector<TranscriptionSegment> segments;
  for (int i = 0; i < 200; ++i) {
    segments.push_back(segment(static_cast<float>(i), static_cast<float>(i) + 0.5f,
                               " A sentence of the long result."));
  }
  return std::make_shared<TranscriptionResult>(" long", std::move(segments), "en");
}

// Every writer replaces its file whole: what stood at the name (a link, a FIFO, an earlier
// result) is never written through, and a write that fails leaves the earlier file as it was
// with no partial file beside it.
TEST(ResultWritersTest, EveryWriterReplacesItsFileWholeOrNotAtAll) {
  // Pairs each extension with a lambda that writes the stem "take", so one loop runs the same
  // three scenarios for all writers.
  struct Writer {
    const char *extension;
    std::function<WriteResult(const std::string &, const TranscriptionResult &)> write;
  };
  const Writer writers[] = {
      {".json", [](const std::string &d, const auto &r) { return WriteJSON(d).write(r, "take"); }},
      {".srt", [](const std::string &d, const auto &r) { return WriteSRT(d).write(r, "take"); }},
      {".vtt", [](const std::string &d, const auto &r) { return WriteVTT(d).write(r, "take"); }},
  };
  for (const Writer &writer : writers) {
    SCOPED_TRACE(writer.extension);
    const std::string name = std::string("take") + writer.extension;
    {
      SCOPED_TRACE("a link in the file's place");
      mqtest::TempDir dir;
      // The link points at a user file. After the write the target must be unchanged and the name
      // must be a regular file, so the writer has replaced the link, not written through it.
      const auto victim = dir.write("victim.txt", "the user's own text");
      std::filesystem::create_symlink(victim, dir / name);
      ASSERT_TRUE(writer.write(dir.path().string(), *threeSegments()).isSuccess());
      EXPECT_EQ(mqtest::TempDir::read(victim), "the user's own text");
      EXPECT_FALSE(std::filesystem::is_symlink(dir / name));
      EXPECT_TRUE(std::filesystem::is_regular_file(dir / name));
    }
    {
      SCOPED_TRACE("a FIFO in the file's place");
      mqtest::TempDir dir;
      // On POSIX, opening a FIFO to write blocks until a reader appears, so this write returns
      // only if the writer does not open the existing path.
      ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
      ASSERT_TRUE(writer.write(dir.path().string(), *threeSegments()).isSuccess());
      EXPECT_TRUE(std::filesystem::is_regular_file(dir / name));
    }
    {
      SCOPED_TRACE("a disk that fills during the write");
      mqtest::TempDir dir;
      dir.write(name, "the earlier result");
      const auto result = longResult();
      // WriteResult gets a placeholder success value; the write under the limit must replace it
      // with a failure.
      WriteResult outcome = WriteResult::success("");
      {
        // The size limit lasts only for this block, so the files are read back without it.
        const mqtest::FileSizeLimit limit(4096);
        outcome = writer.write(dir.path().string(), *result);
      }
      EXPECT_FALSE(outcome.isSuccess());
      EXPECT_EQ(mqtest::TempDir::read(dir / name), "the earlier result");
      // Only the earlier result may remain: any temporary or partial file would raise the count.
      std::size_t files = 0;
      for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
      }
      EXPECT_EQ(files, 1u) << "a partial file was left beside the result";
    }
  }
}

} // namespace
} // namespace divuvovize
