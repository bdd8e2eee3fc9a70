#include "options.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace host {
namespace {

constexpr unsigned kConverting = kProbe | kFormats | kConvert | kSnapshot | kDemo;

const std::vector<CommandSpec> kCommands = {
    {"probe", kProbe, "INPUT", "show what INPUT holds, as the component's Open finds it"},
    {"formats", kFormats, "", "list the output formats, the extensions mapped to them and what FFmpeg lacks"},
    {"convert", kConvert, "INPUT OUTPUT | INPUT... (--output-dir DIR | --format EXT | -o PATTERN)",
     "convert one file, or several files up to --jobs at once"},
    {"snapshot", kSnapshot, "INPUT TIME OUTPUT.jpg", "write the frame at TIME as a JPEG picture"},
    {"register", kRegister, "", "register the component (Travenor.VideoConverter) in the registry"},
    {"unregister", kUnregister, "", "remove the component's registration"},
    {"demo", kDemo, "[FOLDER]", "generate a sample clip in FOLDER (./travenor-demo), probe, convert and snapshot it"},
    {"help", kHelp, "[COMMAND]", "show the help of COMMAND, or this overview"},
};

using VC = ValueCompletion;

const std::vector<OptionSpec> kOptions = {
    {"help", 'h', nullptr, kAll, "show the help and exit"},
    {"version", 0, nullptr, kAll, "print the versions of the host, the component and FFmpeg, and exit"},
    {"component", 0, "PATH", kConverting | kRegister | kUnregister,
#ifdef _WIN32
     "load the component from PATH (default: <host folder>/Travenor.dll)", VC::kFile},
#else
     "load the component from PATH (default: <host folder>/../lib/travenor/libtravenor.so)", VC::kFile},
#endif
    {"user", 0, nullptr, kRegister | kUnregister,
     "for this user only (HKEY_CURRENT_USER\\Software\\Classes, no administrator rights needed; Windows)"},
    {"registered", 0, nullptr, kConverting,
     "activate Travenor.VideoConverter through the registry instead of loading the library"},
    {"verbose", 'v', nullptr, kConvert | kSnapshot | kProbe,
     "show the argument text, the chosen bit rates and FFmpeg's output while the job runs"},
    {"json", 0, nullptr, kProbe | kFormats, "print one JSON object"},
    // convert: where the output goes
    {"output", 'o', "PATTERN", kConvert,
     "output name for each input; {name} is the input's name without its extension, {ext} its extension", VC::kFile},
    {"output-dir", 0, "DIR", kConvert, "write each output into DIR (default: the input's folder)", VC::kFolder},
    {"format", 0, "EXT", kConvert, "the outputs' extension, which chooses their format (default: the input's)",
     VC::kExtension},
    {"jobs", 'j', "N", kConvert,
     "run up to N conversions at once (default: the cores divided by the threads one FFmpeg uses, at least 1)"},
    {"no-overwrite", 0, nullptr, kConvert | kSnapshot,
     "refuse to start when the output exists (by default an existing output is replaced, once the new one "
     "is finished)"},
    {"remove-partial", 0, nullptr, kConvert,
     "remove what an interrupted job wrote (by default it is kept, playable up to where it stopped, under "
     "the output's name, or as NAME.partial.EXT beside an output that was there before)"},
    // convert: many inputs, many machines
    {"inputs-from", 0, "FILE", kConvert, "read more inputs from FILE, one name a line (- for standard input)",
     VC::kFile},
    {"shard", 0, "I/N", kConvert,
     "convert only the I-th (from 0) of N equal parts of the inputs, the same part on every machine: the "
     "names in byte order, every N-th from the I-th ($SLURM_ARRAY_TASK_ID/N in a job array)"},
    {"report", 0, "FILE", kConvert,
     "append one JSON line per job to FILE: input, output, code (the exit status), seconds; reports of "
     "several runs can be concatenated",
     VC::kFile},
    // convert: the output's settings
    {"video-format", 0, "N", kConvert,
     "output video format number from `travenor formats`; -1 no video, -3 same as the input "
     "(default: from the output's extension)"},
    {"audio-format", 0, "N", kConvert,
     "output audio format number from `travenor formats`; -1 no audio (default: from the output's extension)"},
    {"size", 0, "WxH", kConvert,
     "picture size in pixels; -1 for one side keeps the input's display aspect (1280x-1); sizes are made even"},
    {"width", 0, "W", kConvert, "picture width in pixels; the height keeps the input's display aspect"},
    {"height", 0, "H", kConvert, "picture height in pixels; the width keeps the input's display aspect"},
    {"fps", 0, "F", kConvert, "frame rate in frames per second (default: the input's)"},
    {"video-bitrate", 0, "RATE", kConvert,
     "video bit rate in bit/s, or with k or M (800k, 2M), in place of the constant quality of --quality; with "
     "--quality off the default is bits per pixel of the codec family times width, height and frame rate "
     "(H.264 0.08, VP8 and Theora 0.10, MPEG-4, H.263, FLV and WMV 0.15, MPEG-1 and MPEG-2 0.20, Motion JPEG 0.60)"},
    {"quality", 0, "N|off", kConvert,
     "constant quality from 0 (smallest file) to 100 (best picture), the same scale for every encoder "
     "(default 50: x264 crf 23, x265 crf 28, VP9 crf 32); off: each format's own fixed bit rate and tuning"},
    {"speed", 0, "fast|medium|slow", kConvert,
     "the encoder's speed preset (default medium: x264 and x265 medium, VP9 cpu-used 1)", VC::kWords,
     "fast medium slow"},
    {"audio-bitrate", 0, "RATE", kConvert,
     "audio bit rate in bit/s, or with k or M (default: the encoder's own, AAC 128k and Opus 96k for stereo; "
     "with --quality off 128k, 64k for one channel; none for lossless formats)"},
    {"sample-rate", 0, "HZ", kConvert, "sample rate in Hz, or with k (44.1k) (default: the input's)"},
    {"channels", 0, "N", kConvert, "audio channels (default: the input's)"},
    {"start", 0, "TIME", kConvert, "start at TIME: seconds (90, 1.5) or [HH:]MM:SS[.mmm] (1:30, 00:01:02.5)"},
    {"duration", 0, "TIME", kConvert, "convert TIME from the start, in the forms of --start (default: to the end)"},
    {"rotate", 0, "TURN", kConvert, "turn the picture: 90, 180, 270 (degrees clockwise), hflip or vflip", VC::kWords,
     "90 180 270 hflip vflip"},
    {"rotation", 0, "CODE", kConvert,
     "the component's rotation code: 0 a quarter turn counter-clockwise, 1 a half turn, 2 a quarter turn "
     "clockwise, 3 vertical flip, 4 horizontal flip, 5 counter-clockwise and flipped, 6 clockwise and flipped",
     VC::kWords, "0 1 2 3 4 5 6"},
    {"copy", 0, nullptr, kConvert,
     "remux without encoding again: each stream the output's container can hold is copied (a display rotation "
     "with it, where the container keeps one); the others are encoded with the container's default encoders, "
     "and named"},
    {"copy-only", 0, nullptr, kConvert,
     "as --copy, but refuse before anything is written when a stream cannot be copied, and say why"},
    {"accelerators", 0, "on|off", kConvert, "allow or forbid the graphics-card encoders", VC::kWords, "on off"},
    {"no-video", 0, nullptr, kConvert, "clear the output video formats: no video"},
    {"no-audio", 0, nullptr, kConvert, "clear the output audio formats: no audio"},
    {"add-video-stream", 0, "IN:KEY=VALUE,...", kConvert,
     "add an output video stream from input stream IN; keys: format, container, codec, width, height, "
     "bitrate, fps, pixfmt, native"},
    {"add-audio-stream", 0, "IN:KEY=VALUE,...", kConvert,
     "add an output audio stream from input stream IN; keys: format, bitrate, rate, channels, samplefmt, native"},
    {"video-option", 0, "NAME=VALUE", kConvert,
     "set a named video option: SAME_VIDEO_QUALITY (yes: the input's bit rate), KEEP_ASPECT, "
     "FFMPEG_ADDITIONAL_CMD_LINE (text added to FFmpeg's arguments), FFMPEG_JOIN_JPEG (a picture as the video)",
     VC::kWords, "SAME_VIDEO_QUALITY= KEEP_ASPECT= FFMPEG_ADDITIONAL_CMD_LINE= FFMPEG_JOIN_JPEG="},
    {"audio-option", 0, "NAME=VALUE", kConvert,
     "set a named audio option (the component knows none, and reports each)"},
    {"poll-ms", 0, "MS", kConvert, "ask for progress every MS milliseconds (default: 20; 5 in a batch)"},
    {"progress", 0, "bar|json|none", kConvert,
     "progress display: a bar on a terminal, JSON lines on standard output, or nothing "
     "(default: bar when standard error is a terminal)",
     VC::kWords, "bar json none"},
};

const std::vector<ExtensionFormats> kExtensions = {
    {"mp4", 31, 0, nullptr},
    {"m4v", 31, 0, nullptr},
    {"avi", 1, 1, nullptr},
    {"mkv", 55, 0, nullptr},
    {"webm", 60, 25, nullptr},
    {"mov", 52, 0, nullptr},
    {"flv", 6, 1, nullptr},
    {"wmv", 54, 10, nullptr},
    {"asf", 54, 10, nullptr},
    {"ogv", 57, 23, nullptr},
    {"mpg", 14, 2, nullptr},
    {"mpeg", 14, 2, nullptr},
    {"vob", 2, 2, nullptr},
    {"ts", 56, 0, nullptr},
    {"m2ts", 56, 0, nullptr},
    {"mts", 56, 0, nullptr},
    {"3gp", 3, 0, nullptr},
    {"swf", 5, 1, nullptr},
    {"mp3", -1, 1, nullptr},
    {"m4a", -1, 24, nullptr},
    {"aac", -1, 0, nullptr},
    {"ogg", -1, 8, nullptr},
    {"oga", -1, 8, nullptr},
    {"wav", -1, 9, nullptr},
    {"flac", -1, 12, nullptr},
    {"wma", -1, 10, nullptr},
    {"ac3", -1, 14, nullptr},
    {"jpg", 7, -1, nullptr},
    {"gif", 62, -1, nullptr},
    {"opus", -1, 25, nullptr},
    {"amr", -1, 3, "libopencore_amrnb"},
};

const OptionSpec* FindLong(const std::string& name) {
  for (const OptionSpec& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

const OptionSpec* FindShort(char c) {
  for (const OptionSpec& o : kOptions)
    if (o.shortName == c) return &o;
  return nullptr;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The nearest option of `command` to a mistyped name, or empty.
std::string NearestOption(const std::string& name, unsigned command) {
  std::string best;
  std::size_t bestDistance = 3;  // at most two edits, or a prefix
  for (const OptionSpec& o : kOptions) {
    if (!(o.commands & command)) continue;
    const std::string candidate = o.name;
    std::size_t d = EditDistance(name, candidate);
    if (name.size() >= 3 && candidate.compare(0, name.size(), name) == 0) d = std::min<std::size_t>(d, 1);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

std::string NearestCommand(const std::string& name) {
  std::string best;
  std::size_t bestDistance = 3;
  for (const CommandSpec& c : kCommands) {
    const std::size_t d = EditDistance(name, c.name);
    if (d < bestDistance) {
      bestDistance = d;
      best = c.name;
    }
  }
  return best;
}

std::string OptionLabel(const OptionSpec& o) {
  std::string label;
  if (o.shortName) label = std::string("-") + o.shortName + ", ";
  label += std::string("--") + o.name;
  if (o.value) label += std::string(" ") + o.value;
  return label;
}

// Wraps `text` at `width` columns, each line after the first indented.
std::string Wrap(const std::string& text, std::size_t indent, std::size_t width) {
  std::istringstream words(text);
  std::string word, out, line;
  while (words >> word) {
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

std::string OptionLines(unsigned command, bool commandOnly) {
  std::string out;
  for (const OptionSpec& o : kOptions) {
    if (!(o.commands & command)) continue;
    if (commandOnly == (o.commands == kAll)) continue;
    std::string label = "  " + OptionLabel(o);
    if (label.size() < 28)
      label.resize(28, ' ');
    else
      label += "\n" + std::string(28, ' ');
    out += label + Wrap(o.help, 28, 100) + "\n";
  }
  return out;
}

// Text for the manual page: backslashes doubled, minus signs escaped.
std::string Roff(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else if ((c == '.' || c == '\'') && (i == 0 || text[i - 1] == '\n'))
      out += "\\&" + std::string(1, c);
    else
      out += c;
  }
  return out;
}

const char* kExitStatus =
    "0 done; 2 a usage mistake (an unknown option, a bad value, an output extension without a format); "
    "3 the converter could not be created; 4 the input could not be opened; 5 the job was refused before it "
    "started (by Save, an existing output with --no-overwrite, an output that is the input, an output "
    "folder that cannot be made); 6 the job failed (for a batch: any job "
    "failed); 130 interrupted by SIGINT or SIGTERM (every job is closed, so no FFmpeg stays)";

}  // namespace

std::string NearestCommandName(const std::string& name) { return NearestCommand(name); }

const std::vector<CommandSpec>& Commands() { return kCommands; }
const std::vector<OptionSpec>& Options() { return kOptions; }

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

const std::vector<ExtensionFormats>& ExtensionTable() { return kExtensions; }

const ExtensionFormats* FindExtension(const std::string& ext) {
  std::string lower = ext;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const ExtensionFormats& e : kExtensions)
    if (lower == e.ext) return &e;
  return nullptr;
}

std::string KnownExtensionList() {
  std::string out;
  for (const ExtensionFormats& e : kExtensions) out += (out.empty() ? "" : " ") + std::string(e.ext);
  return out;
}

std::optional<std::string> Args::Get(const std::string& name) const {
  // The last one given wins.
  auto [begin, end] = options.equal_range(name);
  if (begin == end) return std::nullopt;
  return std::prev(end)->second;
}

std::vector<std::string> Args::All(const std::string& name) const {
  std::vector<std::string> out;
  for (auto [it, end] = options.equal_range(name); it != end; ++it) out.push_back(it->second);
  return out;
}

bool ParseArgs(int argc, char** argv, Args& out, std::string& error) {
  // Options given before the command are checked once it is known.
  struct Given {
    const OptionSpec* option;
    std::string spelled;
  };
  std::vector<Given> given;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    out.raw.push_back(s);
    if (optionsEnded || s.size() < 2 || s[0] != '-') {
      if (s == "-") {
        error = "'-' (standard input or output) is not supported: name a file (./- for a file called '-')";
        return false;
      }
      if (out.command.empty() && !optionsEnded) {
        if (!FindCommand(s)) {
          const std::string near = NearestCommand(s);
          error = "unknown command '" + s + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?");
          return false;
        }
        out.command = s;
      } else {
        out.operands.push_back(s);
      }
      continue;
    }
    if (s == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::string spelled, value;
    bool hasValue = false;
    if (s[1] == '-') {
      std::string name = s.substr(2);
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        hasValue = true;
      }
      spelled = "--" + name;
      option = FindLong(name);
      if (!option) {
        const CommandSpec* command = out.command.empty() ? nullptr : FindCommand(out.command);
        const std::string near = NearestOption(name, command ? command->bit : kAll);
        error = "unknown option " + spelled + (near.empty() ? "" : "; did you mean --" + near + "?");
        return false;
      }
    } else {
      spelled = s.substr(0, 2);
      option = FindShort(s[1]);
      if (!option) {
        error = "unknown option " + spelled;
        return false;
      }
      if (s.size() > 2) {
        if (!option->value) {
          error = "unknown option " + s + " (short options are not combined)";
          return false;
        }
        value = s.substr(2);
        hasValue = true;
      }
    }
    if (!option->value) {
      if (hasValue) {
        error = "option " + spelled + " takes no value";
        return false;
      }
      out.flags.insert(option->name);
    } else {
      if (!hasValue) {
        if (i + 1 >= argc) {
          error = "option " + spelled + " needs a value (" + option->value + ")";
          return false;
        }
        value = argv[++i];  // may begin with '-': "--video-format -1"
        out.raw.push_back(value);
      }
      out.options.emplace(option->name, value);
    }
    given.push_back({option, spelled});
  }
  const CommandSpec* command = out.command.empty() ? nullptr : FindCommand(out.command);
  for (const Given& g : given) {
    if (!command) continue;  // without a command only the usage follows
    if (!(g.option->commands & command->bit)) {
      error =
          "option " + g.spelled + " is not an option of " + out.command + " (see travenor help " + out.command + ")";
      return false;
    }
  }
  return true;
}

std::string GeneralHelp() {
  std::string out =
      "usage: travenor [OPTIONS] COMMAND [OPTIONS] [--] OPERANDS...\n\n"
      "Converts media files with the Travenor component and the FFmpeg program.\n\nCommands:\n";
  for (const CommandSpec& c : kCommands) {
    std::string line = std::string("  ") + c.name;
    line.resize(14, ' ');
    out += line + c.summary + "\n";
  }
  out += "\nOptions of every command:\n" + OptionLines(kAll, false);
  out +=
      "\n`--` ends the options, so that a file whose name begins with '-' can follow.\n"
      "travenor help COMMAND shows the options of COMMAND.\n\nExit status: ";
  out += Wrap(kExitStatus, 13, 100) + "\n";
  return out;
}

std::string CommandHelp(const CommandSpec& command) {
  std::string out = std::string("usage: travenor ") + command.name + " [OPTIONS] " + command.operands + "\n\n" +
                    Wrap(command.summary, 0, 100) + ".\n";
  const std::string own = OptionLines(command.bit, true);
  if (!own.empty()) out += "\nOptions:\n" + own;
  out += "\nOptions of every command:\n" + OptionLines(kAll, false);
  if (command.bit == kConvert) {
    out += "\nOUTPUT's extension chooses the formats: " + Wrap(KnownExtensionList(), 0, 100) +
           "\n(`travenor formats` tells which ones the installed FFmpeg can write).\n"
           "An existing output is overwritten unless --no-overwrite is given.\n";
  }
  if (command.bit == kSnapshot)
    out += "\nTIME is seconds (2.5) or [HH:]MM:SS[.mmm] (00:01:02.5); OUTPUT ends in .jpg or .jpeg.\n";
  return out;
}

std::string ManualPage(const std::string& version) {
  std::string out = ".TH TRAVENOR 1 \"\" \"travenor " + version + "\" \"User Commands\"\n";
  out += ".nh\n.ad l\n.SH NAME\ntravenor \\- convert media files with the Travenor component\n";
  out += ".SH SYNOPSIS\n";
  for (const CommandSpec& c : kCommands)
    out += "\\fBtravenor\\fR [\\fIOPTIONS\\fR] \\fB" + std::string(c.name) + "\\fR " + Roff(c.operands) + "\n.br\n";
  out += ".SH DESCRIPTION\n" +
         Roff(
             "travenor is a host of the Travenor conversion component: it loads the component, opens the input "
             "with it, chooses the output's formats from the output's extension and runs the job, which the "
             "component hands to the FFmpeg program. `--` ends the options.") +
         "\n.SH COMMANDS\n";
  for (const CommandSpec& c : kCommands) out += ".TP\n.B " + std::string(c.name) + "\n" + Roff(c.summary) + ".\n";
  out += ".SH OPTIONS\n";
  auto section = [&](const std::string& title, unsigned bit, bool commandOnly) {
    std::string items;
    for (const OptionSpec& o : kOptions) {
      if (!(o.commands & bit) || commandOnly == (o.commands == kAll)) continue;
      items += ".TP\n";
      if (o.shortName) items += "\\fB\\-" + std::string(1, o.shortName) + "\\fR, ";
      items += "\\fB\\-\\-" + Roff(o.name) + "\\fR";
      if (o.value) items += " \\fI" + Roff(o.value) + "\\fR";
      items += "\n" + Roff(o.help) + "\n";
    }
    if (!items.empty()) out += ".SS " + title + "\n" + items;
  };
  section("Every command", kAll, false);
  for (const CommandSpec& c : kCommands) section(c.name, c.bit, true);
  out += ".SH FORMATS\n" +
         Roff("The output's extension chooses its formats: " + KnownExtensionList() +
              ". Any other extension is refused unless --video-format or --audio-format is given. "
              "An existing output is overwritten unless --no-overwrite is given.") +
         "\n";
  out += ".SH EXAMPLES\n";
  const char* examples[][2] = {
      {"travenor convert holiday.mov holiday.mp4",
       "Convert one file; the output's extension chooses H.264 and AAC in MP4, at the input's size and rates."},
      {"travenor convert --output-dir converted --format mp4 --jobs 2 *.avi",
       "Convert a batch, two at a time, into the folder converted (made when it is missing); a failed job "
       "leaves nothing under its output's name."},
      {"travenor convert --inputs-from list.txt --shard 0/4 --output-dir out --format mkv --report part-0.jsonl",
       "Convert the first of four parts of a long list, and append a JSON line per job to part-0.jsonl; four "
       "such runs (the tasks of a job array) convert every input once."},
      {"travenor snapshot holiday.mov 1:30 frame.jpg", "Write the frame at 1 minute 30 seconds as a JPEG picture."},
      {"travenor probe --json holiday.mov", "Show what holiday.mov holds, as one JSON object."},
      {"travenor convert long.mkv short.mp4   (then Ctrl-C)",
       "Cancel a conversion: Ctrl-C stops it; what was written is kept as short.mp4 (as short.partial.mp4 "
       "when short.mp4 was there before), playable up to where it stopped (--remove-partial removes it); the "
       "exit status is 130."},
  };
  for (const auto& e : examples) out += ".TP\n.B " + Roff(e[0]) + "\n" + Roff(e[1]) + "\n";
  out += ".SH EXIT STATUS\n" + Roff(kExitStatus) + ".\n";
  out += ".SH ENVIRONMENT\n";
  const char* env[][2] = {
      {"TSY_LOG_LEVEL",
       "the log level, 0 (nothing) to 6 (debug); 4 when unset. Other programs that load the component log "
       "every job at level 4, command lines and file paths included, into "
       "~/.local/state/tessaly/travenor.log (or $XDG_STATE_HOME/tessaly/travenor.log) of the user who runs "
       "them; TSY_LOG_LEVEL=0 in their environment turns that log off"},
      {"TSY_LOG_LIBRARY_LEVEL",
       "the highest level, 0 to 6, at which the FFmpeg libraries' own messages are logged (tag FF); when "
       "the host raises the log to 5 to read FFmpeg's output it sets this to 4 unless it is set"},
      {"TSY_LOG_FILE",
       "keep the component's log in this file; without it the host logs to a private file that it removes"},
      {"TSY_REGISTRY", "the registry file"},
      {"TSY_FFMPEG", "the FFmpeg program behind the component's launcher"},
  };
  for (const auto& e : env) out += ".TP\n.B " + Roff(e[0]) + "\n" + Roff(e[1]) + ".\n";
  out += ".SH FILES\n.TP\n.I <prefix>/lib/travenor/libtravenor.so\nthe component.\n";
  return out;
}

std::string BashCompletion() {
  std::string valueOptions, commands;
  for (const OptionSpec& o : kOptions) {
    if (!o.value) continue;
    valueOptions += (valueOptions.empty() ? "" : "|") + std::string("--") + o.name;
    if (o.shortName) valueOptions += std::string("|-") + o.shortName;
  }
  for (const CommandSpec& c : kCommands) commands += (commands.empty() ? "" : " ") + std::string(c.name);
  // The word being completed is taken as the shell would read it (quotes
  // and backslashes removed), and each answer is one whole line: names with
  // blanks or quotes stay whole, and `-o filenames` quotes them again.
  std::string out =
      "# bash completion for travenor, made from its option table\n"
      "_travenor_dequote()\n{\n"
      "    local w=$1 i c\n"
      "    _travenor_word=\n"
      "    case $w in\n"
      "        \\'*) w=${w#\\'}; _travenor_word=${w%\\'} ;;\n"
      "        \\\"*) w=${w#\\\"}; _travenor_word=${w%\\\"} ;;\n"
      "        *)\n"
      "            for ((i = 0; i < ${#w}; i++)); do\n"
      "                c=${w:i:1}\n"
      "                if [[ $c == \\\\ ]]; then ((i++)); c=${w:i:1}; fi\n"
      "                _travenor_word+=$c\n"
      "            done ;;\n"
      "    esac\n"
      "}\n"
      "_travenor_reply()\n{\n"
      "    mapfile -t -O \"${#COMPREPLY[@]}\" COMPREPLY < <(\"$@\")\n"
      "}\n"
      "_travenor()\n{\n"
      "    local cur prev= cmd= i _travenor_word\n"
      "    _travenor_dequote \"${COMP_WORDS[COMP_CWORD]}\"\n"
      "    cur=$_travenor_word\n"
      "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "        case ${COMP_WORDS[i]} in\n"
      "            " +
      valueOptions +
      ") ((i++)) ;;\n"
      "            -*) ;;\n"
      "            *) cmd=${COMP_WORDS[i]}; break ;;\n"
      "        esac\n"
      "    done\n"
      "    COMPREPLY=()\n"
      "    case $prev in\n";
  auto words = [](const std::string& list) { return "_travenor_reply compgen -W \"" + list + "\" -- \"$cur\""; };
  for (const OptionSpec& o : kOptions) {
    if (!o.value) continue;
    std::string pattern = std::string("--") + o.name;
    if (o.shortName) pattern += std::string("|-") + o.shortName;
    std::string action;
    switch (o.completion) {
      case ValueCompletion::kFile:
        action = "_travenor_reply compgen -f -- \"$cur\"";
        break;
      case ValueCompletion::kFolder:
        action = "_travenor_reply compgen -d -- \"$cur\"";
        break;
      case ValueCompletion::kWords:
        action = words(o.words);
        break;
      case ValueCompletion::kExtension:
        action = words(KnownExtensionList());
        break;
      case ValueCompletion::kNone:
        action = ":";
        break;
    }
    out += "        " + pattern + ") " + action + "; return ;;\n";
  }
  out += "    esac\n    if [[ $cur == -* ]]; then\n        case $cmd in\n";
  for (const CommandSpec& c : kCommands) {
    std::string names;
    for (const OptionSpec& o : kOptions)
      if (o.commands & c.bit) names += (names.empty() ? "" : " ") + std::string("--") + o.name;
    out += "            " + std::string(c.name) + ") " + words(names) + " ;;\n";
  }
  std::string globals;
  for (const OptionSpec& o : kOptions)
    if (o.commands == kAll || std::strcmp(o.name, "component") == 0 || std::strcmp(o.name, "registered") == 0)
      globals += (globals.empty() ? "" : " ") + std::string("--") + o.name;
  out += "            *) " + words(globals) + " ;;\n        esac\n";
  out += "    elif [[ -z $cmd ]]; then\n        " + words(commands) + "\n";
  out += "    elif [[ $cmd == help ]]; then\n        " + words(commands) + "\n";
  // An output name that ends in a dot is completed with the extensions.
  out +=
      "    elif [[ $cmd == convert && $cur == *.* && ! -e ${cur%.*} && $cur != */ ]]; then\n"
      "        local stem=${cur%.*}\n"
      "        _travenor_reply compgen -f -- \"$cur\"\n"
      "        _travenor_reply compgen -P \"$stem.\" -W \"" +
      KnownExtensionList() +
      "\" -- \"${cur##*.}\"\n"
      "    else\n"
      "        _travenor_reply compgen -f -- \"$cur\"\n"
      "    fi\n}\ncomplete -o filenames -F _travenor travenor\n";
  return out;
}

}  // namespace host
