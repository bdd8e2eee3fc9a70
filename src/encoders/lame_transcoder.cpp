#include "encoders/lame_transcoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "encoders/audio_decoder.h"
#include "encoders/encoder_job.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace {

struct FileCloser {
  // The result of fclose is lost here, so Encode closes a file it has written itself and checks
  // the result.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct LameCloser {
  void operator()(lame_global_flags* gf) const { lame_close(gf); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameCloser>;

// LAME's presets for the bit rates -1 to -4.
int PresetOfBitrate(std::int32_t bitrate) {
  // The result 0 means no preset, and Encode then leaves LAME's settings as they are.
  switch (bitrate) {
    case -1:
      return STANDARD;
    case -2:
      return EXTREME;
    case -3:
      return INSANE;
    case -4:
      return R3MIX;
    default:
      return 0;
  }
}

bool WriteAll(std::FILE* file, const unsigned char* data, std::size_t size) {
  // LAME may return 0 bytes while it still collects samples, and that counts as success.
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// The seconds a job encodes of an input of `length` seconds (0: unknown).
double IntervalLength(double length, const CLameTranscoder::TJobSettings& settings) {
  // With 10 s of input, a start at 7.5 s and 10 s asked, 2.5 s are left and the result is 2.5.
  // With an unknown length and 4 s asked it is 4. A result of 0 means the length is not known.
  double left = length > 0 ? std::max(0.0, length - settings.dStartOffset) : 0.0;
  if (settings.dIntervalDuration > 0)
    left = left > 0 ? std::min(left, settings.dIntervalDuration) : settings.dIntervalDuration;
  return left;
}

// A text as LAME's UTF-16 tag calls take it: with a byte order mark, ended
// by a zero.
std::vector<unsigned short> TagText(const std::string& utf8) {
  const std::u16string text = platform::Utf8ToUtf16(utf8).value_or(std::u16string());
  std::vector<unsigned short> out;
  out.reserve(text.size() + 2);
  out.push_back(0xFEFF);
  for (char16_t ch : text) out.push_back(static_cast<unsigned short>(ch));
  out.push_back(0);
  return out;
}

// Only ASCII for LAME's Latin-1 calls (year, track, genre); other text would
// be garbled.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The input's tags as ID3 frames, and its cover as an APIC frame.
void WriteTags(lame_global_flags* gf, const TInputTags& tags) {
  if (tags.title.empty() && tags.artist.empty() && tags.album.empty() && tags.date.empty() && tags.track.empty() &&
      tags.genre.empty() && tags.comment.empty() && tags.cover.empty())
    return;
  id3tag_init(gf);
  // Version 2 only, as FFmpeg writes MP3: it holds any text and the cover.
  id3tag_v2_only(gf);
  const struct {
    const char* frame;
    const std::string& text;
  } texts[] = {{"TIT2", tags.title}, {"TPE1", tags.artist}, {"TALB", tags.album}};
  for (const auto& t : texts)
    if (!t.text.empty()) id3tag_set_textinfo_utf16(gf, t.frame, TagText(t.text).data());
  if (!tags.comment.empty()) {
    const std::vector<unsigned short> empty = TagText("");
    id3tag_set_comment_utf16(gf, "eng", empty.data(), TagText(tags.comment).data());
  }
  // The year of a full date ("2001-05-02").
  if (tags.date.size() >= 4 && IsAscii(tags.date)) id3tag_set_year(gf, tags.date.substr(0, 4).c_str());
  if (!tags.track.empty() && IsAscii(tags.track)) id3tag_set_track(gf, tags.track.c_str());
  if (!tags.genre.empty()) {
    if (IsAscii(tags.genre))
      id3tag_set_genre(gf, tags.genre.c_str());
    else
      id3tag_set_textinfo_utf16(gf, "TCON", TagText(tags.genre).data());
  }
  // LAME takes JPEG, PNG and GIF pictures; another kind is left out.
  if (!tags.cover.empty()) id3tag_set_albumart(gf, reinterpret_cast<const char*>(tags.cover.data()), tags.cover.size());
}

}  // namespace

std::int32_t CLameTranscoder::OutputSampleRate(std::int32_t inputRate) {
  constexpr std::int32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  for (std::int32_t rate : kRates)
    if (rate >= inputRate) return rate;
  return 48000;
}

// The worker uses the members, so it has to end before they are destroyed.
CLameTranscoder::~CLameTranscoder() { stopConversion(); }

bool CLameTranscoder::initialize(encoders::TEncoderJob* converter) {
  m_pConverter = converter;
  return converter != nullptr;
}

bool CLameTranscoder::isConversionPossible(BSTR, TTSYVideoFormatType videoFormat, TTSYAudioFormatType audioFormat) {
  return videoFormat == TSY_VIDEO_FORMAT_UNKNOWN && audioFormat == TSY_AUDIO_FORMAT_MP3;
}

std::int32_t CLameTranscoder::EncodedChannels(std::int32_t streamChannels, std::int32_t requested) {
  // With nothing requested, a 5.1 stream gives 2 and a mono stream 1; a count of 0 is raised to 1.
  if (requested == 1 || requested == 2) return requested;
  return std::clamp(streamChannels, 1, 2);
}

bool CLameTranscoder::startConversion(BSTR inFileName, BSTR outFileName) {
  try {
    // A job still running is ended first: one worker at a time.
    stopConversion();
    // Taken after the stop above, since a running worker holds this lock to its end and joining it
    // from inside the lock would never return. The new worker waits on it until this method
    // returns, so it sees the complete settings.
    platform::CriticalSectionLock run(m_RunLock);
    if (!m_pConverter) return false;
    // A name that cannot be converted stays empty, and opening it fails in
    // the worker.
    m_strInput = platform::Utf16ToUtf8(inFileName).value_or(std::string());
    m_strOutput = platform::Utf16ToWide(outFileName).value_or(std::wstring());
    m_Settings.nInAudioStream = m_pConverter->m_nInAudioStream;
    m_Settings.nAudioBitrate = m_pConverter->m_nAudioBitrate;
    m_Settings.nSampleRate = m_pConverter->m_nSampleRate;
    m_Settings.nChannels = m_pConverter->m_nChannels;
    m_Settings.dDuration = m_pConverter->m_dDuration;
    // A negative start counts as none; Encode turns the value into an unsigned count.
    m_Settings.dStartOffset = std::max(0.0, m_pConverter->m_dStartOffset);
    m_Settings.dIntervalDuration = m_pConverter->m_dIntervalDuration;
    {
      platform::CriticalSectionLock state(m_StateLock);
      // Set before the thread starts, so a poll right after this call does not get the last job's
      // result. The stop flag is cleared here because stopConversion leaves it set.
      m_nState = kStateRunning;
      m_bStop = false;
      m_dFraction = 0.0;
      m_dDuration = IntervalLength(m_Settings.dDuration, m_Settings);
    }
    if (!m_Thread.Start([this] { Work(); })) {
      SetState(kStateEncoderFailed);
      return false;
    }
    return true;
  } catch (...) {
    SetState(kStateEncoderFailed);
    return false;
  }
}

bool CLameTranscoder::getProgress(double* position, TTSYConverterErrorCode* code) {
  if (!position || !code) return false;
  // A poll has three outcomes: true with a position of 0 or more while running, true with -1 when
  // finished, and false with a code after a failure.
  platform::CriticalSectionLock state(m_StateLock);
  *code = TSY_CONVERTER_ERROR_SUCCESS;
  *position = -1.0;
  switch (m_nState) {
    case kStateFinished:
      return true;
    case kStateRunning:
      // The share can pass 1 a little when the stream's length is an
      // estimate; the position stays at the end then.
      *position = std::clamp(m_dFraction, 0.0, 1.0) * m_dDuration;
      return true;
    case kStateSettingsRefused:
      *code = TSY_CONVERTER_ERROR_INVALID_PRESET;
      return false;
    case kStateNothingEncoded:
      *code = TSY_CONVERTER_ERROR_ENCODE_FAILED;
      return false;
    case kStateDecoderFailed:
      *code = TSY_CONVERTER_ERROR_DECODE_FAILED;
      return false;
    case kStateOpenFailed:
      *code = TSY_CONVERTER_ERROR_OPEN_FAILED;
      return false;
    default:
      *code = TSY_CONVERTER_ERROR_INTERNAL;
      return false;
  }
}

bool CLameTranscoder::stopConversion() {
  {
    // Released before the join, because the worker needs this lock to read the flag and to store
    // its final state.
    platform::CriticalSectionLock state(m_StateLock);
    m_bStop = true;
  }
  // The worker finishes the file (flush and tag frame) and ends.
  m_Thread.Join(0xFFFFFFFFu);
  return true;
}

void CLameTranscoder::SetState(std::int32_t state) {
  platform::CriticalSectionLock lock(m_StateLock);
  m_nState = state;
}

void CLameTranscoder::Work() {
  platform::CriticalSectionLock run(m_RunLock);
  try {
    Encode();
  } catch (...) {
    // Out of memory, or libraries that cannot be bound.
    SetState(kStateEncoderFailed);
  }
}

void CLameTranscoder::Encode() {
  const TJobSettings& settings = m_Settings;
  FilePtr file;
  // An output that is the input itself is not created: truncating it would
  // destroy the input before a sample of it is read.
  if (const auto name = platform::WideToUtf8(m_strOutput);
      name && !name->empty() && !platform::IsSameFile(m_strInput, *name))
    file.reset(platform::CreateForWriting(*name));
  SetState(kStateRunning);

  CAudioDecoder decoder;
  if (!decoder.OpenInput(m_strInput) || !file) {
    SetState(kStateOpenFailed);
    return;
  }
  TAudioStreamInfo stream;
  if (!decoder.SelectStream(settings.nInAudioStream, &stream)) {
    SetState(kStateDecoderFailed);
    return;
  }

  LamePtr lame(lame_init());
  lame_global_flags* gf = lame.get();
  if (!gf) {
    SetState(kStateEncoderFailed);
    return;
  }
  lame_set_in_samplerate(gf, stream.nSampleRate);
  lame_set_bWriteVbrTag(gf, 1);
  // Without a rate asked, an input at a rate MPEG audio does not have (44000
  // Hz) gets the next one up (44100 Hz), not LAME's own choice for the bit
  // rate.
  if (settings.nSampleRate > 0)
    lame_set_out_samplerate(gf, settings.nSampleRate);
  else if (OutputSampleRate(stream.nSampleRate) != stream.nSampleRate)
    lame_set_out_samplerate(gf, OutputSampleRate(stream.nSampleRate));
  if (settings.nAudioBitrate > 0) {
    lame_set_preset(gf, settings.nAudioBitrate / 1000);
    lame_set_VBR(gf, vbr_off);
  }
  // LAME gets the channels after the downmix, never more than two.
  lame_set_num_channels(gf, EncodedChannels(stream.nChannels, settings.nChannels));
  if (settings.nChannels == 1) {
    lame_set_mode(gf, MONO);
  } else if (settings.nChannels == 2) {
    lame_set_mode(gf, JOINT_STEREO);
  }
  if (const int preset = PresetOfBitrate(settings.nAudioBitrate)) lame_set_preset(gf, preset);
  WriteTags(gf, decoder.Tags());
  if (lame_init_params(gf) != 0) {
    SetState(kStateSettingsRefused);
    return;
  }

  // One MPEG frame's worth of samples per chunk, and LAME's worst case of
  // output for it.
  const int samplesPerChunk = lame_get_version(gf) != 0 ? 1152 : 576;
  const int channels = lame_get_num_channels(gf);
  std::vector<unsigned char> mp3(static_cast<std::size_t>(1.25 * samplesPerChunk + 7200));
  std::vector<std::int16_t> chunk(static_cast<std::size_t>(channels) * samplesPerChunk);

  if (!decoder.OpenDecoder(channels, stream.nSampleRate)) {
    SetState(kStateDecoderFailed);
    return;
  }

  // The interval in samples of the decoded stream (interleaved values).
  const double rate = static_cast<double>(stream.nSampleRate);
  std::size_t skipLeft = static_cast<std::size_t>(std::llround(settings.dStartOffset * rate)) * channels;
  std::size_t takeLeft = settings.dIntervalDuration > 0
                             ? static_cast<std::size_t>(std::llround(settings.dIntervalDuration * rate)) * channels
                             : SIZE_MAX;
  const double jobSeconds = IntervalLength(static_cast<double>(stream.nDurationMs) / 1000.0, settings);
  const double step = stream.nSampleRate > 0 && jobSeconds > 0 ? samplesPerChunk / (rate * jobSeconds) : 0.0;
  bool running = true;
  {
    platform::CriticalSectionLock state(m_StateLock);
    m_dFraction = 0.0;
    if (m_dDuration <= 0) m_dDuration = jobSeconds;
    running = !m_bStop;
  }
  std::size_t encodedValues = 0;

  bool failed = false;
  std::size_t written = 0;
  auto encodeChunk = [&](int samples) {
    const int n =
        channels == 1
            ? lame_encode_buffer(gf, chunk.data(), chunk.data(), samples, mp3.data(), static_cast<int>(mp3.size()))
            : lame_encode_buffer_interleaved(gf, chunk.data(), samples, mp3.data(), static_cast<int>(mp3.size()));
    if (n < 0 || !WriteAll(file.get(), mp3.data(), static_cast<std::size_t>(n))) return false;
    written += static_cast<std::size_t>(n);
    return true;
  };

  std::vector<std::int16_t> decoded;
  std::size_t used = 0;
  std::size_t filled = 0;
  while (running) {
    if (used == decoded.size()) {
      if (takeLeft == 0 || !decoder.Decode(&decoded)) break;
      used = 0;
      continue;
    }
    if (skipLeft > 0) {
      const std::size_t skip = std::min(skipLeft, decoded.size() - used);
      used += skip;
      skipLeft -= skip;
      continue;
    }
    const std::size_t take = std::min({chunk.size() - filled, decoded.size() - used, takeLeft});
    std::memcpy(chunk.data() + filled, decoded.data() + used, take * sizeof(std::int16_t));
    filled += take;
    used += take;
    takeLeft -= take;
    encodedValues += take;
    if (takeLeft == 0) break;
    if (filled < chunk.size()) continue;
    {
      platform::CriticalSectionLock state(m_StateLock);
      m_dFraction += step;
      if (m_bStop) running = false;
    }
    if (!encodeChunk(samplesPerChunk)) {
      failed = true;
      break;
    }
    filled = 0;
  }
  // The samples of the last chunk, full or not.
  if (!failed && filled > 0) failed = !encodeChunk(static_cast<int>(filled / channels));

  if (!failed) {
    const int n = lame_encode_flush(gf, mp3.data(), static_cast<int>(mp3.size()));
    failed = n < 0 || !WriteAll(file.get(), mp3.data(), static_cast<std::size_t>(n));
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  if (!failed && std::fflush(file.get()) != 0) failed = true;
  // The tag frame goes over the first frame, which LAME left for it.
  if (!failed && written > 0 && lame_get_bWriteVbrTag(gf) != 0) {
    const std::size_t size = lame_get_lametag_frame(gf, nullptr, 0);
    // The first frame follows the ID3v2 tag.
    const long tagSize = static_cast<long>(lame_get_id3v2_tag(gf, nullptr, 0));
    if (size > 0 && std::fseek(file.get(), tagSize, SEEK_SET) == 0) {
      if (mp3.size() < size) mp3.resize(size);
      const std::size_t n = lame_get_lametag_frame(gf, mp3.data(), mp3.size());
      if (n > 0 && n <= mp3.size()) failed = !WriteAll(file.get(), mp3.data(), n);
    }
  }
  if (std::fclose(file.release()) != 0) failed = true;

  platform::CriticalSectionLock state(m_StateLock);
  if (!failed && encodedValues == 0) {
    // A start past the input's end, or an input without a sample.
    m_nState = kStateNothingEncoded;
  } else if (failed || written == 0) {
    m_nState = kStateEncoderFailed;
  } else if (m_nState == kStateRunning) {
    m_nState = kStateFinished;
  }
}
