// The opened input of one Open call: the demuxer context with its stream
// information read, closed again before Open returns.
//
// Every FFmpeg call goes through the process-wide tables of
// probe/av_library.h. Names are read as local files only: no other protocol
// is reachable from a name, and only regular files are opened, the input and
// whatever it refers to (a playlist's segments), so that a name can neither
// fetch from elsewhere nor block on a device or a pipe. Concatenation lists,
// which open the files they name on their own, are refused.
#pragma once

#include <memory>
#include <string>

#include "log/logger.h"
#include "platform/types.h"
#include "probe/av_library.h"
#include "probe/frame_spacing_read.h"
#include "probe/media_info.h"

// Results of CInputFile::Open besides S_OK and the text conversion errors.
inline constexpr HRESULT kInputOpenFailed = static_cast<HRESULT>(0x80000001u);
inline constexpr HRESULT kInputProtected = static_cast<HRESULT>(0x80000002u);

// A name whose UTF-8 form, with its terminating zero, needs more bytes than
// this is refused.
inline constexpr std::size_t kMaxInputNameBytes = 1040;

// Opens `name` (UTF-8) for demuxing the way every input is read: as a local
// regular file whatever the name looks like, with whatever the file refers
// to read from local regular files only; a concatenation list is refused. `*context` may hold a context allocated
// beforehand. Returns avformat_open_input's result; on failure `*context` is
// freed and null.
int OpenLocalMediaFile(AVFormatContext** context, const std::string& name);

class CInputFile {
 public:
  CInputFile() = default;
  ~CInputFile() { Close(); }
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  // Opens `name` (UTF-16, zero-terminated) and reads its stream information.
  // S_OK when the file can be used; E_INVALIDARG for a null name; a failure
  // code otherwise, with nothing left open.
  HRESULT Open(const char16_t* name);
  // Closes the demuxer context and forgets the name.
  void Close();

  AVFormatContext* Context() const { return m_pFormatCtx.get(); }
  // The bound of the spacing read, installed on the context.
  probe::CSpacingBound* SpacingBound() { return &m_spacingBound; }
  const std::wstring& FileName() const { return m_strFileName; }

 private:
  struct CContextCloser {
    void operator()(AVFormatContext* context) const;
  };

  // True when a Windows Media audio stream comes with protection objects.
  bool IsProtectedWindowsMedia() const;
  // Reads every packet once to find the streams' and the file's durations.
  void ScanDuration();

  // Before the context: its I/O context calls the bound until it is closed.
  probe::CSpacingBound m_spacingBound;
  std::unique_ptr<AVFormatContext, CContextCloser> m_pFormatCtx;
  std::wstring m_strFileName;
};

namespace probe {

// Opens `inFileName`, reads its container, its streams and the chosen video
// and audio streams into `info` (a fresh value), and closes it again. E_FAIL
// when it cannot be read as media (a message goes to `logger`, which may be
// null); `info` is then of no use.
HRESULT ReadMediaInfo(BSTR inFileName, logs::CLogger* logger, TMediaInfo& info);

}  // namespace probe
