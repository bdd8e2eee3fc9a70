// The component's log as the host reads it: the argument text of a job and
// the lines FFmpeg wrote, which the component logs with the tags "Exec" and
// "CVT". Unless the user keeps a log (TSY_LOG_FILE), the host points the
// logging module at a private file, which it removes at the end.
#pragma once

#include <string>
#include <vector>

namespace host {

class JobLog {
 public:
  // Configures the logging module; call before the first converter exists.
  // A command that reads no FFmpeg output (`readsOutput` false: probe,
  // formats) leaves the user's log and level as they are, and reads
  // nothing.
  explicit JobLog(bool readsOutput = true);
  // A reader of `owner`'s file for the calling thread: it configures
  // nothing and sees only the lines this thread logged (a batch's worker
  // runs each of its jobs on one thread).
  struct ThisThread {};
  JobLog(const JobLog& owner, ThisThread);
  ~JobLog();
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // Marks the start of a job: later reads see only what follows.
  void Mark();

  struct News {
    std::vector<std::string> arguments;  // argument texts of FFmpeg runs
    std::string ffmpegOutput;            // FFmpeg's output, lines joined
  };
  // What this process logged since the last Read (or Mark).
  News Read();

  // What the component said since Mark of a stream copy: which stream it
  // copies, which it encodes again and why, or why it refuses.
  std::vector<std::string> StreamCopyNotes() const;

  // The last `count` lines FFmpeg wrote since Mark, without progress lines.
  std::vector<std::string> LastFFmpegLines(std::size_t count);

 private:
  // Whether a record of the log is this reader's: "<pid>:" or "<pid>:<tid>".
  bool Ours(const std::string& ids) const;

  std::string m_file, m_folder;  // m_folder: the private folder, if any
  std::string m_ids;             // "<pid>:", or "<pid>:<tid>" for one thread
  long long m_markOffset = 0, m_readOffset = 0;
  std::string m_sinceMark;  // FFmpeg's output since Mark
  std::string m_partial;    // a record not yet complete
  bool m_inRun = false;     // an FFmpeg run's argument text was seen
};

// FFmpeg's output split into lines, progress lines left out.
std::vector<std::string> OutputLines(const std::string& output);

}  // namespace host
