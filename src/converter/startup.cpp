// The converter's start-up: the library search folder, the FFmpeg program,
// the process-wide set-up of the FFmpeg libraries, the alternative encoders,
// the supported-output lists and the default output settings; and its final
// release.
#include "exec/startup.h"

#include <string>

#include "converter/video_converter.h"
#include "encoders/encoder_slots.h"
#include "platform/text.h"
#include "probe/av_library.h"

namespace {

constexpr const wchar_t* kTag = L"CVT";

}  // namespace

HRESULT CVideoConverter::FinalConstruct() {
  try {
    // No rotation; the FFmpeg libraries beside the component are found
    // first.
    m_nRotation = -1;
    const std::wstring componentFolder = startup::ComponentFolder();
    SetAVLibrarySearchFolder(platform::WideToUtf8(componentFolder).value_or(std::string()));

    // The FFmpeg program: in the host's subfolder "ffmpeg", else beside
    // the component.
    const std::wstring hostFolder = startup::HostFolder();
    m_strFFmpegPath = hostFolder;
    if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"Calling process: " << m_strFFmpegPath;
    bool found = false;
    if (!hostFolder.empty()) {
      m_strFFmpegPath = hostFolder + startup::kFFmpegProgram + startup::kFolderSeparator + startup::kFFmpegProgramFile;
      found = startup::IsProgramCandidate(m_strFFmpegPath);
    }
    if (!found && !componentFolder.empty()) {
      m_strFFmpegPath = componentFolder + startup::kFFmpegProgramFile;
      found = startup::IsProgramCandidate(m_strFFmpegPath);
    }
    if (!found) {
      if (LogEnabled(2)) m_pLogger->MakeRecord(2, kTag) << L"FFmpeg not found!";
      return E_FAIL;
    }
    if (LogEnabled(5)) m_pLogger->MakeRecord(5, kTag) << L"FFmpeg path: " << m_strFFmpegPath;

    // The libraries' process-wide set-up; the first success does it.
    try {
      GetAVLibrarySetup();
    } catch (const AVException& e) {
      if (LogEnabled(2)) m_pLogger->MakeRecord(2, kTag) << L"Failed to register FFMpeg Libs: " << e.GetErrorText();
      return E_FAIL;
    }

    // The alternative encoders, each asked whether it can work here.
    encoders::CreateEncoders(*this);

    // What this object can produce, by the encoders the libraries have.
    startup::FillSupportedLists(*this);

    // Default output settings and empty media information.
    SetDefaultOutputSettings();
    ResetMediaInfo();
    return S_OK;
  } catch (...) {
    // Out of memory or a failing encoder: the object is not usable.
    return E_FAIL;
  }
}

void CVideoConverter::FinalRelease() {
  // Ends a job that still runs, on the runner or on the active encoder, and
  // deletes the runner.
  Close();
  // The encoder instances go with the object.
  encoders::ReleaseEncoders(*this);
}
