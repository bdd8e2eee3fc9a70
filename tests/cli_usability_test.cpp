// End-to-end tests of the travenor host where a user trips: names with
// blanks, missing folders, failed and interrupted jobs, bit rates without a
// unit, the progress display on a terminal, long lists of inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/programs_testing.h"

namespace fs = std::filesystem;
// POSIX leaves the declaration of `environ` to the program. OnTerminal copies it, because execve
// hands the child just the variables it is given.
extern char** environ;

namespace {

using testprog::ReadFile;
using testprog::Result;

// An empty `part` is found in any text, so a table row that expects a message must not leave it
// empty.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Splits at newlines. A final newline adds no empty line, so "a\nb\n" gives two, while blank lines
// in between count and a carriage return stays on its line. Empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files of a folder, hidden ones too.
std::set<std::string> FilesIn(const fs::path& folder) {
  // A set, so tests compare whole folders without regard to the order of the directory. Subfolders
  // are listed by name but not entered, and a folder that does not exist throws.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The length of a media file by ffprobe; -1 when it cannot be read.
double MediaLength(const fs::path& file) {
  // The `nw=1:nk=1` options strip the section header and the key, so the output is the bare number
  // that atof needs. Text that is no number gives 0, which fails the tests' lower bounds just as
  // -1 does.
  const Result r = testprog::Run(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()});
  if (r.status != 0 || r.out.empty()) return -1;
  return std::atof(r.out.c_str());
}

// What OnTerminal gives back. `text` mixes standard output and standard error, since both go to
// the one terminal. `status` is the exit status, 128 plus the signal number for a program ended by
// a signal, or -1 when no process could be started.
struct TerminalRun {
  std::string text;  // all the program wrote
  int status = -1;
};

// Runs `argv` on a pseudo-terminal of `columns`; once `interruptWhen` holds
// for what was written, types Ctrl-C, which the terminal turns into SIGINT
// to its whole foreground process group.
TerminalRun OnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env, int columns,
                       const std::function<bool(const std::string&)>& interruptWhen = {}) {
  // The size goes to forkpty with the terminal, so the program finds the right width from its
  // first look and never draws at a default one.
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  // execve wants arrays of plain char pointers, each closed by a null pointer. They point into
  // `argv` and `envStrings`, which must outlive the call.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // `envStrings` must be complete by now: another push_back could move its strings and leave these
  // pointers dangling.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int master = -1;
  // The child starts in a session of its own with the new terminal as its controlling terminal and
  // as its standard input, output and error. That is what lets a typed Ctrl-C reach it and not the
  // test program.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    // execve does not search PATH, so `argv[0]` has to be a path.
    execve(args[0], args.data(), envp.data());
    // Reached only if execve fails. 127 is the shell's status for a command that cannot be run,
    // and _exit keeps the child from flushing buffers and running exit handlers copied from the
    // test program.
    _exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  bool interrupted = false;
  // A limit for the whole run, so a program that hangs fails its test and does not block the
  // suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Waits at most 100 ms, so the interrupt condition and the deadline below are still looked at
    // while the program writes nothing.
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      // On Linux a read from the master fails with EIO once no process holds the other side open.
      // A negative result is therefore the usual end of output, not an error to report.
      if (n <= 0) break;
      run.text.append(buf, static_cast<std::size_t>(n));
    }
    // The condition sees all the text so far, so a match split over two reads is still found.
    // `interrupted` becomes true only when the byte was written: a failed write is tried again,
    // and a successful one is not repeated.
    if (!interrupted && interruptWhen && interruptWhen(run.text)) {
      const char ctrlC = 0x03;
      interrupted = write(master, &ctrlC, 1) == 1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The kill shows in the result as 128 + 9 = 137, which none of the tests here accepts.
      kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  // Collects the child before the master is closed. Closing first would hang up the terminal, and
  // the SIGHUP could end a program that is still finishing and so change its status.
  waitpid(pid, &status, 0);
  close(master);
  // A program that dies of SIGINT gives 128 + 2 = 130, and one that catches it and exits with 130
  // looks the same here.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Installs the build once into a temporary prefix and runs the installed program from there, so
// the tests also cover the installed layout: the completion script and the manual page come from
// the same prefix. The prefix and the clip are shared by the whole suite and must not be changed
// by a test. Each test works in names of its own under `s_root` and gets its own registry file.
class CliUsabilityTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test programs that run at the same time out of each other's folders.
    s_root = fs::temp_directory_path() / ("travenor-cli-usability-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    // The length of 2 s is relied on further down: outputs must be longer than 1.5 s, the progress
    // line must count to "/2 s", and `--start 5` must lie past the end.
    s_clip = s_root / "clip.mp4";
    ASSERT_TRUE(Generate(s_clip, 2));
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  // A clip of `seconds` with a picture and a sound.
  static bool Generate(const fs::path& file, int seconds, const std::string& size = "160x120") {
    // Picture and sound are synthesised by FFmpeg's lavfi sources, so no media file has to be
    // shipped with the tests. False means that ffmpeg could not be run or failed.
    const std::string d = std::to_string(seconds);
    return testprog::Run({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i",
                          "testsrc=duration=" + d + ":size=" + size + ":rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=" + d, "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                          file.string()})
               .status == 0;
  }

  // Runs before each test. The counter gives every test a registry file name that no earlier test
  // used, so settings stored by one cannot reach the next.
  void SetUp() override { m_registry = s_root / ("registry-" + std::to_string(++s_case) + ".reg"); }

  // Runs the installed program with this test's registry. `args` starts with the command, such as
  // "convert", as the program's path is put in front here. Tests that start the program by other
  // means, on a terminal or through bash, have to pass TSY_REGISTRY themselves.
  Result Host(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& workDir = {}) {
    args.insert(args.begin(), HostProgram());
    env.push_back("TSY_REGISTRY=" + m_registry.string());
    return testprog::Run(args, env, nullptr, workDir);
  }
  static std::string HostProgram() { return (s_root / "prefix/bin/travenor").string(); }

  static inline fs::path s_root, s_clip;
  static inline int s_case = 0;
  fs::path m_registry;
};

// Names with blanks and quotes complete whole, however the user quoted
// what was typed so far.
TEST_F(CliUsabilityTest, CompletionKeepsNamesWithBlanksAndQuotesWhole) {
  // The files made here are the only candidates: the completion runs with this folder as its
  // working folder.
  const fs::path folder = s_root / "completion";
  fs::create_directories(folder / "out dir");
  for (const char* name : {"my holiday.mp4", "it's here.mov", "plain.mp4", "[x]*.mp4"})
    std::ofstream(folder / name).put('x');
  const fs::path completion = s_root / "prefix/share/bash-completion/completions/travenor";
  struct Case {
    // Pasted unquoted into a bash script, so it is unescaped twice, first by C++ and then by bash.
    // The literal `it\\\\\\'s` becomes `it\\\'s` in the script and `it\'s` as the word, which is
    // what a user would have typed.
    std::string words;  // the line so far, as typed; the last word is completed
    std::vector<std::string> offered;
  };
  // The last case completes an output name, which need not exist: no file called "my holiday.webm"
  // is in the folder, and the ending is completed from `.we`.
  const Case cases[] = {
      {"travenor convert my", {"my holiday.mp4"}},
      {"travenor convert my\\ ho", {"my holiday.mp4"}},
      {"travenor convert \\\"my\\ hol", {"my holiday.mp4"}},
      {"travenor convert \\'my\\ hol", {"my holiday.mp4"}},
      {"travenor convert it\\\\\\'s", {"it's here.mov"}},
      {"travenor convert \\\"it\\'s", {"it's here.mov"}},
      // A name that looks like a pattern is a name, not a pattern.
      {"travenor convert \\[", {"[x]*.mp4"}},
      {"travenor convert --output-dir out\\\\\\ ", {"out dir"}},
      {"travenor convert a.mp4 my\\\\\\ holiday.we", {"my holiday.webm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // Does by hand what bash does on Tab: fills COMP_WORDS, points COMP_CWORD at the last word,
    // calls the function and reads COMPREPLY. For "travenor convert my" there are three words, so
    // the index is 2.
    const std::string script = "source '" + completion.string() + "'; COMP_WORDS=(" + c.words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _travenor; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Result r = testprog::Run({"bash", "-c", script}, {}, nullptr, folder.string());
    EXPECT_EQ(r.status, 0) << r.err;
    // With nothing offered, printf still prints one blank line. The result is then a list with one
    // empty string, which matches none of the cases.
    EXPECT_EQ(Lines(r.out), c.offered) << r.out;
  }
}

// Two kinds of folder are created on demand, that of `--output-dir` and the one inside an `-o`
// pattern. The third case makes creation impossible and checks that the host stops there.
TEST_F(CliUsabilityTest, MissingOutputFoldersAreMadeBeforeAnyJob) {
  const fs::path base = s_root / "folders";
  fs::create_directories(base);
  // A regular file in the middle of a path stops the creation of folders below it even for root,
  // which a folder without write permission would not.
  std::ofstream(base / "a-file") << "x";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<fs::path> outputs;
    std::string err;
  };
  const std::string clip = s_clip.string();
  // `{name}` stands for the input's name without its extension, so clip.mp4 with `{name}-x.avi`
  // gives clip-x.avi. The expected error ends after the colon because the reason that follows it
  // is left unchecked.
  const Case cases[] = {
      {"--output-dir two levels down",
       {"--output-dir", (base / "new/deeper").string(), "--format", "mkv"},
       0,
       {base / "new/deeper/clip.mkv"},
       ""},
      {"a pattern's folder", {"-o", (base / "made/{name}-x.avi").string()}, 0, {base / "made/clip-x.avi"}, ""},
      {"a file in the way",
       {"--output-dir", (base / "a-file/sub").string(), "--format", "mkv"},
       5,
       {},
       "travenor: cannot make the output folder " + (base / "a-file/sub").string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"convert", "--progress", "none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(clip);
    const Result r = Host(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The 2 s clip may come out slightly shorter, hence 1.5. A missing or unreadable file gives -1
    // and fails as well.
    for (const fs::path& out : c.outputs) EXPECT_GT(MediaLength(out), 1.5) << out;
    if (!c.err.empty()) {
      // One line, and no job started.
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      // rfind with position 0 looks only at the start, which makes it a prefix test. The " -> "
      // looked for below is what the host prints between input and output for each job of a batch.
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_FALSE(Contains(r.err, " -> ")) << r.err;
    }
  }
}

// A job writes to a working name and renames it when it has finished.
TEST_F(CliUsabilityTest, OnlyAFinishedJobLeavesAnOutput) {
  const fs::path folder = s_root / "finished-only";
  fs::create_directories(folder);
  const fs::path out = folder / "out.avi";
  const std::string clip = s_clip.string();
  // Fails in FFmpeg: its encoder is missing.
  const std::vector<std::string> failing = {"convert",
                                            "--progress",
                                            "none",
                                            "--video-format",
                                            "-1",
                                            "--audio-format",
                                            "3",
                                            clip,
                                            (folder / "voice.3gp").string()};
  // Status 6 stands for a conversion that failed, in contrast to the 5 expected below for the
  // request with video format 9.
  Result r = Host(failing);
  EXPECT_EQ(r.status, 6) << r.err;
  // FilesIn lists hidden names too, so a working file left behind would show here although its
  // name starts with a dot.
  EXPECT_EQ(FilesIn(folder), std::set<std::string>()) << "a failed job leaves nothing";

  // An existing output stays as it was when the job fails, and is replaced
  // when one finishes.
  std::ofstream(out, std::ios::binary) << "the old output";
  // Two failures of different kinds run against the same existing output. Its content is read only
  // after both, so it must survive each of them.
  r = Host({"convert", "--progress", "none", "--start", "1", "--video-format", "9", clip, out.string()});
  EXPECT_EQ(r.status, 5) << r.err;
  r = Host({"convert", "--progress", "none", "--video-format", "-1", "--audio-format", "3", clip, out.string()});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(ReadFile(out), "the old output");
  r = Host({"convert", "--progress", "none", clip, out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(MediaLength(out), 1.5);
  // The folder has seen four jobs by now. Neither the failed voice.3gp nor a working file may
  // remain.
  EXPECT_EQ(FilesIn(folder), std::set<std::string>({"out.avi"}));

  // A numbered series of pictures is written under its own names.
  const fs::path series = folder / "series";
  fs::create_directories(series);
  // 0.2 s of a clip with 25 pictures a second makes only a handful of files.
  r = Host({"convert", "--progress", "none", "--duration", "0.2", clip, (series / "f%02d.jpg").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(series / "f01.jpg"));
  // A hidden working name would start with a dot and fail this check.
  for (const std::string& name : FilesIn(series)) EXPECT_EQ(name.rfind("f", 0), 0u) << name;

  // After a failure, a retry with --no-overwrite finds no junk in its way.
  const fs::path retry = folder / "retry.mkv";
  // The failed run has to come first: if it left anything at the output's name, `--no-overwrite`
  // would make the second run refuse or skip its work.
  r = Host({"convert", "--progress", "none", "--video-format", "-1", "--audio-format", "3", clip, retry.string()});
  EXPECT_EQ(r.status, 6) << r.err;
  r = Host({"convert", "--progress", "none", "--no-overwrite", clip, retry.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(MediaLength(retry), 1.5);
}

// The component sees only the working name: the host refuses an output
// that is the input, in every spelling.
TEST_F(CliUsabilityTest, AnOutputThatIsTheInputIsRefused) {
  const fs::path folder = s_root / "same";
  fs::create_directories(folder / "sub");
  const fs::path input = folder / "in.mp4";
  fs::copy_file(s_clip, input, fs::copy_options::overwrite_existing);
  // A symbolic link can be resolved to the input's path, but a hard link is an equal second name.
  // It can be recognised only by comparing the files themselves, not their paths.
  fs::create_symlink(input, folder / "link.mp4");
  fs::create_hard_link(input, folder / "hard.mp4");
  const std::string before = ReadFile(input);
  // Joining paths with `/` does not normalise them, so "./" and "sub/.." reach the host as
  // written. The folder `sub` must exist for the latter to resolve.
  for (const std::string& output : {input.string(), (folder / "./in.mp4").string(), (folder / "sub/../in.mp4").string(),
                                    (folder / "link.mp4").string(), (folder / "hard.mp4").string()}) {
    SCOPED_TRACE(output);
    const Result r = Host({"convert", "--progress", "none", input.string(), output});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_TRUE(Contains(r.err, "is the input itself")) << r.err;
  }
  // Both names are relative to the working folder and differ only by "./".
  const Result relative = Host({"convert", "--progress", "none", "in.mp4", "./in.mp4"}, {}, folder.string());
  EXPECT_EQ(relative.status, 5) << relative.err;
  // An input named as the working name of the output is not written over.
  const fs::path working = s_root / "same-working";
  fs::create_directories(working);
  fs::copy_file(s_clip, working / ".out.partial.mp4", fs::copy_options::overwrite_existing);
  const Result r =
      Host({"convert", "--progress", "none", (working / ".out.partial.mp4").string(), (working / "out.mp4").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(working / ".out.partial.mp4"), ReadFile(s_clip));
  EXPECT_EQ(FilesIn(working), std::set<std::string>({".out.partial.mp4", "out.mp4"}));
  // Checked after all refused runs, since a host that opened the output before comparing would
  // already have emptied the input.
  EXPECT_EQ(ReadFile(input), before);
  EXPECT_EQ(FilesIn(folder), std::set<std::string>({"in.mp4", "link.mp4", "hard.mp4", "sub"}));
}

// Each case puts the mistaken argument last, so the trace shows it. The messages are looked for
// anywhere in the error text, which leaves the wording around them free.
TEST_F(CliUsabilityTest, MistakesAreNamedPlainly) {
  const fs::path folder = s_root / "mistakes";
  fs::create_directories(folder / "a folder");
  const std::string clip = s_clip.string(), out = (folder / "out.mp4").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Rates below 1000 without a unit are refused with a suggestion that repeats the user's number:
  // 800 gives "800k" and 96.5 gives "96.5k". The `--option=value` form goes through the same check
  // as the separate form.
  const Case cases[] = {
      {{"convert", clip, out, "--audio-bitrate", "128"},
       2,
       "--audio-bitrate 128 would be 128 bit/s; did you mean 128k?"},
      {{"convert", clip, out, "--video-bitrate", "800"},
       2,
       "--video-bitrate 800 would be 800 bit/s; did you mean 800k?"},
      {{"convert", clip, out, "--audio-bitrate=96.5"}, 2, "did you mean 96.5k?"},
      {{"convert", clip, (folder / "a folder").string()}, 2, "a folder is a folder: name the output file in it"},
      {{"convert", clip, (folder / "a folder").string() + "/"}, 2, "is a folder"},
      {{"help", "foo"}, 2, "no command 'foo'"},
      {{"help", "conver"}, 2, "no command 'conver'; did you mean 'convert'?"},
      {{"convert", clip, "-o", (folder / "{nam}.mp4").string()},
       2,
       "unknown placeholder {nam} in -o " + (folder / "{nam}.mp4").string() +
           ": the placeholders are {name} and {ext}"},
      {{"convert", clip, "-o", (folder / "{name}-{Ext}.mp4").string()}, 2, "unknown placeholder {Ext}"},
      {{"convert", clip, out, "--start", "5"}, 6, "--start 5 is past the input's end (2 s long)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = Host(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
  }
  // Has to stand before the successful runs below, which create out.mp4 in this folder.
  EXPECT_EQ(FilesIn(folder), std::set<std::string>({"a folder"}));
  EXPECT_TRUE(fs::is_empty(folder / "a folder"));
  // With a unit, or from 1000 up, a rate is taken as it is.
  for (const char* rate : {"128k", "1000", "96000"}) {
    SCOPED_TRACE(rate);
    const Result r = Host({"convert", "--progress", "none", clip, out, "--audio-bitrate", rate});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// FFmpeg's output concerns the file, not options the host composes for
// another encoder.
TEST_F(CliUsabilityTest, FFmpegSaysNothingAboutOptionsOfOtherEncoders) {
  // The extension alone picks the encoders, so each of the six containers makes the host compose a
  // different set of options.
  for (const char* ext : {"mp4", "flv", "avi", "wmv", "mkv", "3gp"}) {
    SCOPED_TRACE(ext);
    const Result r = Host({"convert", "--verbose", "--progress", "none", s_clip.string(),
                           (s_root / (std::string("encoders.") + ext)).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Proves that FFmpeg's messages were shown at all. Without this the two checks below would
    // pass on empty output.
    EXPECT_TRUE(Contains(r.err, "travenor: FFmpeg: ")) << r.err;
    EXPECT_FALSE(Contains(r.err, "has not been used")) << r.err;
    EXPECT_FALSE(Contains(r.err, "is ambiguous")) << r.err;
  }
}

// Follows seven inputs through a list file, three shards and a shared report, then checks that the
// split depends on the set of inputs and not on their order. The later parts reuse the results of
// the earlier ones, so the steps cannot be reordered.
TEST_F(CliUsabilityTest, InputListsShardsAndReports) {
  const fs::path folder = s_root / "lists";
  fs::create_directories(folder / "in");
  std::vector<std::string> inputs;
  for (const char* name : {"a b.mp4", "c.mp4", "d.mp4", "e.mp4", "f.mp4", "g.mp4", "h.mp4"}) {
    fs::copy_file(s_clip, folder / "in" / name, fs::copy_options::overwrite_existing);
    inputs.push_back((folder / "in" / name).string());
  }
  // A list written on Windows, with a blank line, in an order of its own.
  {
    // The names are written in reverse, with CR LF line ends. A host that kept the carriage return
    // would look for "a b.mp4\r" and fail.
    std::ofstream list(folder / "list.txt", std::ios::binary);
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) list << *it << "\r\n";
    list << "\r\n";
  }
  const fs::path report = folder / "report.jsonl";
  std::vector<std::set<std::string>> parts;
  // Shards count from 0. All three runs name the same report file, and each must add to it and not
  // start it anew.
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    SCOPED_TRACE(shard);
    const Result r =
        Host({"convert", "--progress", "none", "--inputs-from", (folder / "list.txt").string(), "--shard", shard,
              "--output-dir", (folder / "out").string(), "--format", "mkv", "--report", report.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> part;
    // Takes the input's name out of the job lines. In "  /x/c.mp4 -> /y/c.mkv" the arrow starts at
    // 10, so substr(2, 8) gives "/x/c.mp4".
    for (const std::string& line : Lines(r.err))
      if (line.rfind("  ", 0) == 0 && Contains(line, " -> ")) part.insert(line.substr(2, line.find(" -> ") - 2));
    parts.push_back(part);
  }
  // Every input once, in parts of 3, 2 and 2.
  std::multiset<std::string> all;
  for (const auto& part : parts) all.insert(part.begin(), part.end());
  EXPECT_EQ(all, std::multiset<std::string>(inputs.begin(), inputs.end()));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].size(), 3u);
  EXPECT_EQ(parts[1].size(), 2u);
  // The same part whatever the order of the list: here from standard input,
  // in the other order.
  {
    std::ofstream list(folder / "sorted.txt");
    for (const auto& input : inputs) list << input << "\n";
  }
  // bash is needed for the redirection. The arguments after the script become $0, $1 and $2, so
  // paths with blanks need no further quoting.
  const Result fromStdin = testprog::Run(
      {"bash", "-c",
       "\"$0\" convert --progress none --inputs-from - --shard 1/3 --output-dir \"$1\" --format avi < \"$2\"",
       HostProgram(), (folder / "again").string(), (folder / "sorted.txt").string()},
      {"TSY_REGISTRY=" + m_registry.string()});
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  std::set<std::string> again;
  // Compares names without extensions, since the first outputs were made as mkv and these as avi.
  for (const auto& entry : fs::directory_iterator(folder / "again")) again.insert(entry.path().stem().string());
  std::set<std::string> expected;
  for (const auto& input : parts[1]) expected.insert(fs::path(input).stem().string());
  EXPECT_EQ(again, expected);

  // The report: one line per job, mergeable.
  const std::vector<std::string> lines = Lines(ReadFile(report));
  // Seven lines in all, 3 + 2 + 2 from the three runs. It is an assertion because a wrong count
  // makes the checks on each line pointless.
  ASSERT_EQ(lines.size(), inputs.size()) << ReadFile(report);
  std::set<std::string> reported;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::smatch m;
    // The whole line must match, so an added or reordered field fails too. `[^"]+` is enough for
    // the names, as none of them holds a quote.
    ASSERT_TRUE(std::regex_match(
        line, m, std::regex(R"re(\{"input":"([^"]+)","output":"([^"]+)","code":0,"seconds":[0-9.]+\})re")));
    reported.insert(m[1]);
    EXPECT_TRUE(fs::exists(m[2].str())) << m[2];
  }
  EXPECT_EQ(reported, std::set<std::string>(inputs.begin(), inputs.end()));

  // One job reports too, its failure with its exit status.
  const fs::path one = folder / "one.jsonl";
  // A single job with a named output, not a batch, must write the report as well, even though it
  // fails. The code in it equals the exit status.
  Result r = Host({"convert", "--progress", "none", "--report", one.string(), "--video-format", "-1", "--audio-format",
                   "3", s_clip.string(), (folder / "one.3gp").string()});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_TRUE(Contains(ReadFile(one), "\"code\":6,")) << ReadFile(one);

  // Bad parts, and a part with nothing in it.
  for (const char* shard : {"3/3", "a/2", "1/0", "1", "-1/2"}) {
    SCOPED_TRACE(shard);
    r = Host({"convert", "--inputs-from", (folder / "list.txt").string(), "--shard", shard, "--format", "mkv"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, "bad --shard")) << r.err;
  }
  // One input cannot fill eight parts. An empty part counts as success, unlike a malformed one.
  r = Host({"convert", "--shard", "5/8", "--format", "mkv", s_clip.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "is empty")) << r.err;
  r = Host({"convert", "--inputs-from", (folder / "none.txt").string(), "--format", "mkv"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Contains(r.err, "cannot read the list of inputs")) << r.err;
}

// Ctrl-C on a terminal: SIGINT to the whole foreground process group.
TEST_F(CliUsabilityTest, CtrlCKeepsAPlayablePartialOutput) {
  // 30 s of input enlarged to 1280x720 gives the conversion enough work to be still running when
  // Ctrl-C arrives.
  const fs::path longClip = s_root / "long.mp4";
  ASSERT_TRUE(Generate(longClip, 30, "320x240"));
  const fs::path folder = s_root / "ctrl-c";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // Whether out.mp4 is there before the run. If so, it must survive and the partial file takes
    // the name out.partial.mp4.
    bool existing;
    std::string kept;  // the partial file, or empty
  };
  const Case cases[] = {
      {"under the output's name", {}, false, "out.mp4"},
      {"beside an existing output, which stays", {}, true, "out.partial.mp4"},
      {"--remove-partial", {"--remove-partial"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, as the comparison at the end covers every file in the folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path out = folder / "out.mp4";
    if (c.existing) std::ofstream(out) << "the old output";
    std::vector<std::string> args = {HostProgram(), "convert", longClip.string(), out.string(), "--size", "1280x720"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Interrupted once the bar has moved.
    const TerminalRun run = OnTerminal(args, {"TSY_REGISTRY=" + m_registry.string()}, 100, [](const std::string& text) {
      // Asks for a last digit other than 0 before "/30 s". "0/30 s" does not match, while "1/30 s"
      // does, so some output has been encoded by then.
      return std::regex_search(text, std::regex("[1-9]/30 s"));
    });
    EXPECT_EQ(run.status, 130) << run.text;
    std::set<std::string> expected;
    if (c.existing) expected.insert("out.mp4");
    if (!c.kept.empty()) {
      expected.insert(c.kept);
      // Above 0.5 s means that ffprobe can read the file and that it holds something. Below 29 s
      // means that the run really was cut short.
      const double length = MediaLength(folder / c.kept);
      EXPECT_GT(length, 0.5) << run.text;
      EXPECT_LT(length, 29.0) << run.text;
      EXPECT_TRUE(Contains(run.text, (folder / c.kept).string() + " is partial: the first ")) << run.text;
    }
    if (c.existing) {
      EXPECT_EQ(ReadFile(out), "the old output");
    }
    // Nothing else: no working file.
    EXPECT_EQ(FilesIn(folder), expected) << run.text;
  }
}

// No `--progress` option is given, so this checks what a user sees on a terminal by default.
TEST_F(CliUsabilityTest, ProgressNamesTheOutputAndEndsInOneLine) {
  const fs::path out = s_root / "progress.mkv";
  const TerminalRun run = OnTerminal({HostProgram(), "convert", s_clip.string(), out.string()},
                                     {"TSY_REGISTRY=" + m_registry.string()}, 100);
  EXPECT_EQ(run.status, 0) << run.text;
  // The leading carriage return shows that the line is drawn over itself. The position counts
  // whole seconds up to the clip's 2.
  EXPECT_TRUE(std::regex_search(
      run.text, std::regex(R"re(\rprogress\.mkv \[[# ]+\] +[0-9.]+%  [0-9]+/2 s  [0-9.]+x  [0-9]+ [kM]?B  ETA)re")))
      << run.text;
  std::smatch m;
  // The closing line may end in "\r\n", because the terminal puts a carriage return before each
  // newline. The third group is the length the host reports, compared below with the clip's 2 s.
  ASSERT_TRUE(std::regex_search(
      run.text, m,
      std::regex("wrote " + out.string() +
                 R"re(: ([0-9.]+) ([kM]?B) in [0-9.]+ s \([0-9.]+x speed, ([0-9.]+) s long\)\r?\n)re")))
      << run.text;
  EXPECT_NEAR(std::stod(m[3]), 2.0, 0.2);
  EXPECT_GT(fs::file_size(out), 0u);
}

// At 40 columns a batch's lines keep their state and cut the names.
TEST_F(CliUsabilityTest, BatchLinesKeepTheirStateOnANarrowTerminal) {
  const fs::path folder = s_root / "narrow";
  fs::create_directories(folder);
  // Both names are longer than the 40 columns, so the host has to cut them. Their ends differ,
  // which lets the checks below tell the two jobs apart.
  const fs::path good = folder / "a-long-name-that-fills-a-narrow-terminal.mp4";
  const fs::path broken = folder / "another-long-name-of-a-broken-file.mp4";
  fs::copy_file(s_clip, good, fs::copy_options::overwrite_existing);
  std::ofstream(broken) << "not a media file";
  const TerminalRun run = OnTerminal({HostProgram(), "convert", "-j", "1", "--output-dir", (folder / "out").string(),
                                      "--format", "mkv", good.string(), broken.string()},
                                     {"TSY_REGISTRY=" + m_registry.string()}, 40);
  // One job succeeds and one fails; the batch as a whole ends with the failure's status.
  EXPECT_EQ(run.status, 6) << run.text;
  bool done = false, failed = false;
  std::string segment;
  // Cuts the output at each carriage return and newline, so every redrawn state of a line is
  // checked and not just the last. The added newline closes a final piece that has none.
  for (char ch : run.text + "\n") {
    if (ch != '\r' && ch != '\n') {
      segment += ch;
      continue;
    }
    // Drops the sequences that erase to the end of the line or screen. Each is three bytes but
    // takes no column, and would spoil both the width and the match at the line's end.
    for (std::size_t at; (at = segment.find("\x1b[K")) != std::string::npos;) segment.erase(at, 3);
    for (std::size_t at; (at = segment.find("\x1b[J")) != std::string::npos;) segment.erase(at, 3);
    // The job lines (the failures' details below the summary are not fitted).
    if (Contains(segment, " converted, ")) break;
    if (segment.rfind("  ", 0) == 0) {
      // 39 is one less than the 40 columns, which keeps the last column free.
      EXPECT_LE(segment.size(), 39u) << segment;
      // The end of the name is what remains after cutting, and `$` requires the state to be the
      // last thing on the line.
      if (std::regex_search(segment, std::regex("terminal\\.mkv  done [0-9.]+ s$"))) done = true;
      if (std::regex_search(segment, std::regex("file\\.mkv  FAILED$"))) failed = true;
    }
    segment.clear();
  }
  EXPECT_TRUE(done) << run.text;
  EXPECT_TRUE(failed) << run.text;
}

TEST_F(CliUsabilityTest, ManualPageHasExamplesAndFormatsHaveReadableLabels) {
  const fs::path page = s_root / "prefix/share/man/man1/travenor.1";
  // MANWIDTH keeps the long example commands on one line, so that they can be found as plain
  // substrings. The C locale and `cat` give plain text without a pager.
  const Result man = testprog::Run({"man", "-l", page.string()}, {"LC_ALL=C", "MANWIDTH=200", "MANPAGER=cat"});
  // Skipping leaves the test here, so the check of the format labels below does not run either.
  if (man.status == -1 || man.status == 127) GTEST_SKIP() << "man is not installed";
  ASSERT_EQ(man.status, 0) << man.err;
  // Everything from the first "EXAMPLES" to the end of the page, which is why a later heading such
  // as "EXIT STATUS" is found in it too. Without that word substr throws and the test fails.
  const std::string examples = man.out.substr(man.out.find("EXAMPLES"));
  for (const char* part :
       {"travenor convert holiday.mov holiday.mp4", "--output-dir converted", "--inputs-from list.txt --shard 0/4",
        "travenor snapshot holiday.mov 1:30 frame.jpg", "travenor probe --json holiday.mov", "Ctrl-C", "EXIT STATUS"}) {
    SCOPED_TRACE(part);
    EXPECT_TRUE(Contains(examples, part)) << examples;
  }

  const Result formats = Host({"formats"});
  ASSERT_EQ(formats.status, 0) << formats.err;
  // Lines "  VALUE  LABEL  EXTENSIONS  USABLE": labels name the codec and
  // the container, never a bare number or UNKNOWN.
  struct Case {
    const char* list;
    int value;
    std::string label;
  };
  const Case cases[] = {
      {"Video", 0, "MPEG-4 Part 2 in MP4"}, {"Video", 21, "H.264 in MP4 (Main)"},
      {"Video", 6, "H.264 in FLV"},         {"Video", 52, "MPEG-4 Part 2 in QuickTime"},
      {"Video", 53, "VP8 in WebM"},         {"Video", 12, "MPEG-2 in DVD (DVD 4:3)"},
      {"Audio", 23, "Vorbis (in .ogv)"},    {"Audio", 1, "MP3"},
  };
  // The same number can stand in both lists, so each case searches only its own half.
  const std::string audio = formats.out.substr(formats.out.find("Audio formats"));
  const std::string video = formats.out.substr(0, formats.out.find("Audio formats"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string& part = std::string(c.list) == "Video" ? video : audio;
    // The inner replacement escapes the characters special to a pattern: "H.264 in MP4 (Main)"
    // becomes "H\.264 in MP4 \(Main\)". Only blanks may stand before the value, so 6 is not found
    // in 56, and the two blanks after the label prove that it ends there.
    EXPECT_TRUE(
        std::regex_search(part, std::regex("\n +" + std::to_string(c.value) + "  " +
                                           std::regex_replace(c.label, std::regex(R"([.()+])"), R"(\$&)") + "  ")))
        << part;
  }
  EXPECT_FALSE(Contains(formats.out, "UNKNOWN")) << formats.out;
  EXPECT_FALSE(std::regex_search(formats.out, std::regex("MPEG-4 #[0-9]"))) << formats.out;
}

}  // namespace
