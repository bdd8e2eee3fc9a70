// The FFmpeg launcher against a recording stand-in: which program it finds,
// and which argument list it hands over for the argument texts the
// component composes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exec/execute.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// The stand-in: this test program, started with this variable naming a
// file, writes its argument list there (program name first, each argument
// ended by a zero) and leaves without a word.
constexpr const char* kRecordVariable = "TRAVENOR_LAUNCHER_TEST_RECORD";

// This initializer runs during static initialisation, before main and any test. When the variable
// is absent it returns false and the tests go on; when it is present the process writes its record
// and ends here, so the launcher can start this same binary in place of FFmpeg.
const bool kRecordingStandIn = [] {
  const char* record = std::getenv(kRecordVariable);
  if (!record) return false;
  // The kernel keeps the zero after each argument in this file, so arguments with spaces, or empty
  // ones, stay distinguishable.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The temporary stream is flushed and closed at the end of this statement. That must happen
  // before _exit, which runs no destructors.
  std::ofstream(record, std::ios::binary) << all;
  ::_exit(0);
}();

using Words = std::vector<std::string>;

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }
const std::string kLauncher = TRAVENOR_BUILD_DIR "/lib/travenor/ffmpeg";
// The tests use this launcher where the search has to reach the PATH; kLauncher runs the program
// found when configuring before it looks there.
const std::string kUnconfiguredLauncher = TRAVENOR_BUILD_DIR "/test-launcher/ffmpeg";

struct RunResult {
  std::string output;
  std::int32_t exitCode = -1;
};

// Runs `program` with the argument text through the component's runner and
// collects everything it writes.
RunResult RunProgram(const std::string& program, const std::string& arguments) {
  CExecute runner(platform::Utf8ToWide(program)->c_str(), true, false, INFINITE, nullptr);
  RunResult result;
  // EXPECT is used because ASSERT needs a function that returns void. A failed start is reported
  // and the loop below still ends, at the latest at the deadline.
  EXPECT_TRUE(runner.Execute(platform::Utf8ToWide(arguments)->c_str()));
  char chunk[1024];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // The state is read before the output is drained. If the program ends during the drain,
    // `ended` is still false and another round collects the rest; testing the state after the
    // drain could lose the last output.
    const bool ended = runner.m_lState.load() != 1;
    while (DWORD n = runner.ReadOutput(chunk, sizeof chunk)) result.output.append(chunk, n);
    if (ended) break;
    // The steady clock keeps the limit independent of changes to the system time. Passing it
    // counts as a failure, but what was collected so far is still returned for the message.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exitCode = runner.GetExitCode();
  return result;
}

// Sets an environment variable for the lifetime of the object.
class ScopedVariable {
 public:
  // The old value is copied before the variable changes, because setenv may invalidate the pointer
  // getenv gave. A value of nullopt removes the variable, which is different from setting it to an
  // empty text.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A variable that did not exist before is removed again, not left empty. Scoped objects are
  // destroyed in reverse order, so nested changes unwind correctly.
  ~ScopedVariable() {
    if (m_old)
      ::setenv(m_name, m_old->c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals or
  // constants.
  const char* m_name;
  std::optional<std::string> m_old;
};

class LauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/travenor-launcher-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_record = m_dir / "record";
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the test program and
  // the launcher they point to survive.
  void TearDown() override { fs::remove_all(m_dir); }

  // Runs the launcher and gives the list the stand-in received; nullopt when
  // the stand-in did not run.
  std::optional<Words> Handover(const std::string& launcher, const std::string& arguments,
                                RunResult* result = nullptr) {
    // A record left by an earlier run would pass for a handover, since one test calls this several
    // times with the same path.
    fs::remove(m_record);
    ScopedVariable record(kRecordVariable, m_record.string());
    RunResult run = RunProgram(launcher, arguments);
    if (result) *result = run;
    if (!fs::exists(m_record)) return std::nullopt;
    std::ifstream in(m_record, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Words words;
    // Splits at the zeros and relies on every argument having one. For "-y", zero, "-i", zero:
    // begin 0 and end 2 give "-y", then begin 3 and end 5 give "-i", and begin 6 is the size,
    // which ends the loop. Two zeros in a row give an empty word.
    for (std::size_t begin = 0; begin < all.size();) {
      const std::size_t end = all.find('\0', begin);
      words.push_back(all.substr(begin, end - begin));
      begin = end + 1;
    }
    return words;
  }

  // The link is always called ffmpeg, so the folder works as a PATH entry. The path recorded as
  // program name then tells which folder's link was started, even when several links lead to the
  // same binary.
  fs::path MakeFolderWith(const std::string& name, const std::string& target) {
    const fs::path folder = m_dir / name;
    fs::create_directories(folder);
    fs::create_symlink(target, folder / "ffmpeg");
    return folder;
  }

  fs::path m_dir;
  fs::path m_record;
};

TEST_F(LauncherTest, HandsOverTheArgumentsRewrittenOnlyWhereTheInstalledFFmpegRefusesThem) {
  struct Case {
    const char* what;
    std::string text;
    Words expected;
    std::string notes = {};  // what the launcher says of its adaptations
  };
  // The spaces in both names show that the quoted text arrives as one argument.
  const std::string in = "/media/my clips/in.avi";
  const std::string out = "/media/my clips/out file.avi";
  const Words head = {"-y", "-strict", "experimental", "-i", in};
  // Puts the expected middle between the unchanged head and the output file, so a case lists only
  // what can be adapted.
  auto with = [&](Words middle) {
    Words all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.push_back(out);
    return all;
  };
  const std::string base = " -y -strict experimental -i \"" + in + "\"";
  const std::string tail = " \"" + out + "\"";
  // What -sameq becomes depends on the encoder: -q:v 2 for mpeg4 and for swf's own choice, -crf 18
  // for libx264, -crf 10 for libvpx, -q:v 10 for libtheora, and nothing for a copied or absent
  // video stream. Repeated audio options get stream numbers only when -map selects several audio
  // streams; without -map just the encoder name changes.
  const Case cases[] = {
      {"the renamed AAC encoder",
       base + " -map 0:0 -map 0:1 -ss 0.00 -vcodec mpeg4 -acodec libvo_aacenc -b:a 128000" +
           " -f mp4 -async 1 -threads 0" + tail,
       with({"-map", "0:0", "-map", "0:1", "-ss", "0.00", "-vcodec", "mpeg4", "-acodec", "aac", "-b:a", "128000", "-f",
             "mp4", "-async", "1", "-threads", "0"})},
      {"every stream's AAC encoder", base + " -vn -acodec libvo_aacenc -b:a 96000 -acodec libvo_aacenc -ab 128k" + tail,
       with({"-vn", "-acodec", "aac", "-b:a", "96000", "-acodec", "aac", "-ab", "128k"})},
      {"each audio stream's options its own",
       base + " -map 0:1 -map 0:2 -vn -acodec libvo_aacenc -b:a 96000 -acodec libvo_aacenc -ab 128k" + tail,
       with({"-map", "0:1", "-map", "0:2", "-vn", "-c:a:0", "aac", "-b:a:0", "96000", "-c:a:1", "aac", "-b:a:1",
             "128k"}),
       "ffmpeg launcher: audio stream options: options of 2 audio streams given per stream as -c:a:N, -b:a:N, "
       "-ar:a:N, -ac:a:N (without a stream specifier every audio stream gets the last codec and settings)\n"},
      {"same quality, quantiser encoder (Nintendo DS container)",
       base + " -vcodec mpeg4 -b:v 500000 -acodec libmp3lame -f avi -g 200 -vtag DIVX -sameq -threads 0" + tail,
       with({"-vcodec", "mpeg4", "-b:v", "500000", "-acodec", "libmp3lame", "-f", "avi", "-g", "200", "-vtag", "DIVX",
             "-q:v", "2", "-threads", "0"})},
      {"same quality, x264",
       base + " -vcodec libx264 -profile:v high -preset veryslow -tune film -sameq -aspect 640:480" +
           " -f matroska -async 1 -threads 0" + tail,
       with({"-vcodec", "libx264", "-profile:v", "high", "-preset", "veryslow", "-tune", "film", "-crf", "18",
             "-aspect", "640:480", "-f", "matroska", "-async", "1", "-threads", "0"})},
      {"same quality, VP8", base + " -vcodec libvpx -strict experimental -sameq -aspect 640:360" + tail,
       with({"-vcodec", "libvpx", "-strict", "experimental", "-crf", "10", "-aspect", "640:360"})},
      {"same quality, Theora", base + " -vcodec libtheora -sameq -aspect 320:240" + tail,
       with({"-vcodec", "libtheora", "-q:v", "10", "-aspect", "320:240"})},
      {"same quality, stream copy", base + " -vcodec copy -sameq -aspect 320:240" + tail,
       with({"-vcodec", "copy", "-aspect", "320:240"})},
      {"same quality, no video", base + " -vn -acodec libmp3lame -sameq -aspect 0:0 -f mp3 -threads 0" + tail,
       with({"-vn", "-acodec", "libmp3lame", "-aspect", "0:0", "-f", "mp3", "-threads", "0"})},
      {"same quality, the muxer's encoder (swf)", base + " -r 25.000000 -sameq -aspect 320:240 -f swf" + tail,
       with({"-r", "25.000000", "-q:v", "2", "-aspect", "320:240", "-f", "swf"})},
      // -qscale as FFmpeg itself takes it, without its warning; the MPEG
      // encoders' -brd_scale, which libx264 would ignore, left out.
      {"options still accepted pass unchanged (FLV preset)",
       base + " -vcodec libx264 -level 30 -pix_fmt yuv420p -b-pyramid 1 -wpredp 1 -mixed-refs 1 -me_method umh" +
           " -partitions all -refs 2 -trellis 2 -subq 7 -brd_scale 1 -coder 1 -qscale 5 -f flv -async 1 -threads 0" +
           tail,
       with({"-vcodec", "libx264", "-level",      "30",  "-pix_fmt",   "yuv420p", "-b-pyramid",  "1",
             "-wpredp", "1",       "-mixed-refs", "1",   "-me_method", "umh",     "-partitions", "all",
             "-refs",   "2",       "-trellis",    "2",   "-subq",      "7",       "-coder",      "1",
             "-q:v",    "5",       "-f",          "flv", "-async",     "1",       "-threads",    "0"})},
      {"a missing encoder is passed on, not replaced", base + " -vn -acodec libopencore_amrnb -ar 8000 -ac 1" + tail,
       with({"-vn", "-acodec", "libopencore_amrnb", "-ar", "8000", "-ac", "1"})},
      {"filters", base + " -vf transpose=1,scale=176:108,pad=176:144:0:18:black" + tail,
       with({"-vf", "transpose=1,scale=176:108,pad=176:144:0:18:black"})},
      {"file names are never rewritten",
       " -y -i \"-sameq\" -i libvo_aacenc -acodec copy \"-sameq libvo_aacenc.avi\"",
       {"-y", "-i", "-sameq", "-i", "libvo_aacenc", "-acodec", "copy", "-sameq libvo_aacenc.avi"}},
  };
  ScopedVariable real("TSY_FFMPEG", SelfPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult run;
    const std::optional<Words> handed = Handover(kLauncher, c.text, &run);
    // This has to be fatal, because the lines below dereference the list.
    ASSERT_TRUE(handed.has_value()) << run.output;
    ASSERT_FALSE(handed->empty());
    // The first entry is the program name, which the launcher sets to the path it found; the
    // arguments proper start one later.
    EXPECT_EQ(handed->front(), SelfPath());
    EXPECT_EQ(Words(handed->begin() + 1, handed->end()), c.expected);
    // The launcher says only what it adapted, and passes on the exit status.
    EXPECT_EQ(run.output, c.notes);
    EXPECT_EQ(run.exitCode, 0);
  }
}

TEST_F(LauncherTest, FindsTheRealProgramInItsOrder) {
  const std::string standIn = SelfPath();
  const fs::path onPath = MakeFolderWith("on path", standIn);
  const fs::path another = MakeFolderWith("another", standIn);
  // This ffmpeg is the launcher again. A search that accepted it would start itself over and over.
  const fs::path itself = MakeFolderWith("itself", kUnconfiguredLauncher);
  const std::string path = (itself.string() + ":" + onPath.string());

  {
    SCOPED_TRACE("TSY_FFMPEG comes first");
    ScopedVariable given("TSY_FFMPEG", (another / "ffmpeg").string());
    ScopedVariable search("PATH", path);
    const std::optional<Words> handed = Handover(kUnconfiguredLauncher, " -version");
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->front(), (another / "ffmpeg").string());
  }
  {
    // A program named on purpose is never replaced by another one.
    SCOPED_TRACE("a TSY_FFMPEG that names nothing runnable fails, saying so");
    // A newly written file has no execute permission, so this one exists but cannot be run, unlike
    // the missing path beside it.
    const fs::path text = m_dir / "not-a-program";
    std::ofstream(text) << "text";
    for (const fs::path& given : {m_dir / "missing", text}) {
      SCOPED_TRACE(given.string());
      ScopedVariable variable("TSY_FFMPEG", given.string());
      ScopedVariable search("PATH", path);
      RunResult run;
      EXPECT_FALSE(Handover(kUnconfiguredLauncher, " -version", &run).has_value());
      // 127 is the status shells use for a command that was not found.
      EXPECT_EQ(run.exitCode, 127);
      EXPECT_NE(run.output.find("TSY_FFMPEG names " + given.string() + ", which is not a program that can run"),
                std::string::npos)
          << run.output;
    }
  }
  {
    SCOPED_TRACE("on the PATH, the launcher skips itself");
    ScopedVariable given("TSY_FFMPEG", std::nullopt);
    ScopedVariable search("PATH", path);
    const std::optional<Words> handed = Handover(kUnconfiguredLauncher, " -version");
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->front(), (onPath / "ffmpeg").string());
  }
  {
    SCOPED_TRACE("the program found when configuring comes before the PATH");
    ScopedVariable given("TSY_FFMPEG", std::nullopt);
    ScopedVariable search("PATH", onPath.string());
    RunResult run;
    EXPECT_FALSE(Handover(kLauncher, " -hide_banner -version", &run).has_value());
    EXPECT_EQ(run.output.rfind("ffmpeg version", 0), 0u) << run.output;
    EXPECT_EQ(run.exitCode, 0);
  }
  {
    SCOPED_TRACE("none found");
    ScopedVariable given("TSY_FFMPEG", std::nullopt);
    // With nothing but itself on the PATH, the launcher has to give up with a message.
    ScopedVariable search("PATH", itself.string());
    RunResult run;
    EXPECT_FALSE(Handover(kUnconfiguredLauncher, " -version", &run).has_value());
    EXPECT_EQ(run.output, "ffmpeg launcher: no FFmpeg program found (set TSY_FFMPEG)\n");
    EXPECT_EQ(run.exitCode, 127);
  }
}

}  // namespace
