#include <cmath>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "command/composition.h"

namespace command {

namespace {

constexpr const wchar_t* kTag = L"CVT";

bool LogEnabled(const TConversion& c, std::int32_t level) { return c.m_pLogger && c.m_pLogger->GetLevel() >= level; }

// Adds one filter to the chain, after a "," when the chain is not empty.
void AddFilter(TVideoWork& work, const std::wstring& filter) {
  // ffmpeg runs a chain from left to right, so the order of calls is the order in which the
  // picture is changed.
  if (work.filters.Empty())
    work.filters.Append(filter);
  else
    work.filters.Append(L",", filter);
}

// The codec fragment of a video format, the video block's first fragment.
void AppendCodec(CArgumentText& text, TConversion& c, const TVideoWork& work) {
  switch (c.m_nVideoFormat) {
    case TSY_VIDEO_FORMAT_MP4_MPEG4:
    case TSY_VIDEO_FORMAT_PSP:
    case TSY_VIDEO_FORMAT_NINTENDO_DS:
    case TSY_VIDEO_FORMAT_MOV:
      text.Append(L" -vcodec mpeg4");
      break;
    case TSY_VIDEO_FORMAT_AVI_XVID:
      text.Append(L" -vcodec mpeg4");
      text.Append(L" -vtag XVID -mbd rd -flags +mv4+aic -trellis 2 -cmp 2 -subcmp 2 -bf 0 -g 150");
      break;
    case TSY_VIDEO_FORMAT_VOB_MPEG2:
      text.Append(L" -vcodec mpeg2video");
      break;
    case TSY_VIDEO_FORMAT_3GP_H263:
      text.Append(L" -vcodec h263");
      break;
    case TSY_VIDEO_FORMAT_SWF:
      break;
    case TSY_VIDEO_FORMAT_FLV:
      text.Append(
          L" -vcodec libx264 -level 30 -pix_fmt yuv420p -b-pyramid 1 -wpredp 1 -mixed-refs 1 -me_method umh "
          L"-partitions all -refs 2 -trellis 2 -subq 7 -brd_scale 1 -coder 1 -qscale 5");
      break;
    case TSY_VIDEO_FORMAT_MJPEG:
      text.Append(L" -vcodec mjpeg -pix_fmt yuvj420p -q:v 2");
      c.m_nVideoBitrate = 0;
      break;
    case TSY_VIDEO_FORMAT_DVD_JAMAICA:
    case TSY_VIDEO_FORMAT_DVD: {
      text.Append(L" -vcodec mpeg2video -pix_fmt yuv420p -bufsize 1835008 -packetsize 2048 -muxrate 10080000");
      // 720x576 frames get a GOP of 15, 720x480 frames one of 18.
      const bool pal = c.m_nHeight != 0 && static_cast<double>(c.m_nWidth) / c.m_nHeight < 1.3;
      text.Append(pal ? L" -g 15" : L" -g 18");
      if (c.m_nVideoBitrate != 0) {
        const std::wstring rate = Int(c.m_nVideoBitrate);
        text.Append(L" -minrate ", rate, L" -maxrate ", rate);
      } else {
        text.Append(L" -maxrate 9000000");
      }
      break;
    }
    case TSY_VIDEO_FORMAT_MPEG1:
      text.Append(L" -vcodec mpeg1video -bf 2 -g 12");
      break;
    case TSY_VIDEO_FORMAT_MP4_H264_MAIN:
      text.Append(
          L" -vcodec libx264 -preset medium -profile:v main -level 31 -pix_fmt yuv420p -b-pyramid 1 -wpredp 1 "
          L"-mixed-refs 1 -me_method umh -partitions +parti4x4+partp8x8+partb8x8 -bf 3 -refs 2 -trellis 2 -subq 7 "
          L"-brd_scale 1 -me_range 16 -qscale 5 -keyint_min 25 -qcomp 0.6");
      break;
    case TSY_VIDEO_FORMAT_MP4_H264_BASELINE:
      text.Append(
          L" -vcodec libx264 -preset veryfast -profile:v baseline -level 20 -pix_fmt yuv420p -refs 1 -me_method hex "
          L"-me_range 16 -qscale 7 -keyint_min 25 -qcomp 0.6 -qdiff 4");
      break;
    case TSY_VIDEO_FORMAT_MP4_H264_HIGH:
      text.Append(
          L" -vcodec libx264 -preset veryslow -profile:v high -level 31 -pix_fmt yuv420p -b-pyramid 1 -wpredp 1 "
          L"-mixed-refs 1 -8x8dct 1 -me_method umh -partitions all -refs 3 -bf 6 -direct-pred 3 -subq 7 -trellis 2 "
          L"-me_range 16 -qscale 1");
      break;
    case TSY_VIDEO_FORMAT_PSP_H264_HARD:
      text.Append(
          L" -vcodec libx264 -level 21 -profile:v baseline -pix_fmt yuv420p -mixed-refs 1 -me_method umh "
          L"-partitions +parti4x4+partp8x8+partb8x8 -sc_threshold 40 -cmp +chroma -refs 2 -bf 7 -me_range 17 "
          L"-trellis 2 -subq 7 -brd_scale 1 -coder 1 -qscale 1");
      break;
    case TSY_VIDEO_FORMAT_PSP_H264_LITE:
      text.Append(
          L" -vcodec libx264 -level 13 -profile:v baseline -pix_fmt yuv420p -mixed-refs 1 -refs 2 -bf 7 -me_range 17 "
          L"-g 300 -qscale 5");
      break;
    case TSY_VIDEO_FORMAT_AVI_FOR_WII:
      text.Append(L" -vcodec mjpeg");
      break;
    case TSY_VIDEO_FORMAT_WEBM:
      text.Append(L" -vcodec libvpx -strict experimental");
      break;
    case TSY_VIDEO_FORMAT_WMV:
      text.Append(L" -vcodec wmv2 -mbd rd -flags +aic -trellis 2 -cmp 2 -subcmp 2 -g 150");
      break;
    case TSY_VIDEO_FORMAT_MKV:
      text.Append(L" -vcodec libx264 -profile:v high -preset veryslow -tune film");
      break;
    case TSY_VIDEO_FORMAT_M2TS:
      text.Append(L" -bf 2");
      if (c.m_dFrameRate < 25)
        c.m_dFrameRate = 25.0;
      else if (c.m_dFrameRate > 30)
        c.m_dFrameRate = 29.97;
      break;
    case TSY_VIDEO_FORMAT_OGV:
      text.Append(L" -vcodec libtheora");
      break;
    // The formats offered under the encoding policy: the encoder only; the
    // policy adds its quality and speed.
    case TSY_VIDEO_FORMAT_MP4_HEVC:
      text.Append(L" -vcodec libx265 -tag:v hvc1");
      break;
    case TSY_VIDEO_FORMAT_MKV_HEVC:
      text.Append(L" -vcodec libx265");
      break;
    case TSY_VIDEO_FORMAT_WEBM_VP9:
      text.Append(L" -vcodec libvpx-vp9");
      break;
    case TSY_VIDEO_FORMAT_WEBM_AV1:
      text.Append(L" -vcodec ", work.strAv1Encoder.empty() ? L"libaom-av1" : work.strAv1Encoder);
      break;
    case TSY_VIDEO_FORMAT_GIF:
      text.Append(L" -vcodec gif");
      break;
    default:
      break;
  }
}

// The scale and pad filter for a padding; `horizontal` puts the picture
// in the middle of the width, otherwise of the height.
void AddPadFilter(TVideoWork& work, const TConversion& c, std::int32_t padding, bool horizontal) {
  std::int32_t half = padding / 2;
  if (half % 2 != 0) half -= 1;
  AddFilter(work, L"scale=" + Int(c.m_nWidth - work.nHorizontalPadding) + L":" +
                      Int(c.m_nHeight - work.nVerticalPadding) + L",pad=" + Int(c.m_nWidth) + L":" + Int(c.m_nHeight) +
                      L":" + Int(horizontal ? half : 0) + L":" + Int(horizontal ? 0 : half) + L":black");
}

}  // namespace

void SettleGeometry(TConversion& c, const std::wstring& picturePath, TVideoWork& work) {
  // The output display aspect defaults to the input's, term by term.
  if (c.m_nDARx == 0) c.m_nDARx = c.m_nInDARx;
  if (c.m_nDARy == 0) c.m_nDARy = c.m_nInDARy;

  // DVD-style MPEG-2 snaps to 4:3 or 16:9, whichever is nearer.
  if (c.m_nVideoFormat == TSY_VIDEO_FORMAT_VOB_MPEG2) {
    // |4/3 - x/y| > |16/9 - x/y|, in integers so that a ratio exactly
    // halfway is a tie, and a tie keeps 4:3.
    bool wide = false;
    if (c.m_nDARy != 0) {
      const std::int64_t x = c.m_nDARx, y = c.m_nDARy;
      wide = 3 * std::llabs(4 * y - 3 * x) > std::llabs(16 * y - 9 * x);
    }
    c.m_nDARx = wide ? 16 : 4;
    c.m_nDARy = wide ? 9 : 3;
  }

  // Even sizes, rounded down.
  c.m_nWidth -= c.m_nWidth % 2;
  c.m_nHeight -= c.m_nHeight % 2;

  // Letterbox or pillarbox when the aspects differ. A zero term leaves
  // a ratio undefined, and then nothing is padded.
  const bool defined = c.m_nDARx != 0 && c.m_nDARy != 0 && c.m_nInDARx != 0 && c.m_nInDARy != 0;
  if (defined && picturePath.empty()) {
    const double inRatio = static_cast<double>(c.m_nInDARx) / c.m_nInDARy;
    const double outRatio = static_cast<double>(c.m_nDARx) / c.m_nDARy;
    if (inRatio != outRatio) {
      const double k = inRatio / outRatio;
      if (LogEnabled(c, 4))
        c.m_pLogger->MakeRecord(4, kTag) << L"Input Display Aspect Ratio: " << c.m_nInDARx << L":" << c.m_nInDARy;
      if (LogEnabled(c, 4))
        c.m_pLogger->MakeRecord(4, kTag) << L"Output Display Aspect Ratio: " << c.m_nDARx << L":" << c.m_nDARy;
      if (k < 1) {
        work.nHorizontalPadding = (c.m_nWidth - static_cast<std::int32_t>(c.m_nWidth * k)) & ~1;
        work.nVerticalPadding = 0;
      } else {
        work.nHorizontalPadding = 0;
        work.nVerticalPadding = (c.m_nHeight - static_cast<std::int32_t>(c.m_nHeight / k)) & ~1;
      }
    }
  }

  // Rotation. The transposing codes turn the frame a quarter.
  const wchar_t* filter = nullptr;
  bool transpose = false;
  switch (c.m_nRotation) {
    case 0:
      filter = L"transpose=2", transpose = true;
      break;
    case 1:
      filter = L"hflip,vflip";
      break;
    case 2:
      filter = L"transpose=1", transpose = true;
      break;
    case 3:
      filter = L"vflip";
      break;
    case 4:
      filter = L"hflip";
      break;
    case 5:
      filter = L"transpose=0", transpose = true;
      break;
    case 6:
      filter = L"transpose=3", transpose = true;
      break;
    default:
      break;
  }
  if (filter) AddFilter(work, filter);
  if (transpose) {
    std::swap(c.m_nWidth, c.m_nHeight);
    std::swap(c.m_nDARx, c.m_nDARy);
    std::swap(work.nHorizontalPadding, work.nVerticalPadding);
  }
}

void AppendVideoBlock(CArgumentText& text, TConversion& c, bool sameQuality, const std::wstring& picturePath,
                      TVideoWork& work) {
  if (c.m_nVideoFormat == TSY_VIDEO_FORMAT_UNKNOWN) {
    text.Append(L" -vn");
  } else if (c.m_nVideoFormat == TSY_VIDEO_FORMAT_RAW) {
    text.Append(L" -vcodec copy");
  } else if (c.m_nVideoFormat >= 0) {
    // The same-quality or unset bit rate is the input's.
    if (sameQuality || c.m_nVideoBitrate == 0) c.m_nVideoBitrate = c.m_nInVideoBitrate;
    // Under the policy's quality mode no fixed bit rate is set.
    if (work.policy.Quality()) c.m_nVideoBitrate = 0;
    // Codec, under the host's encoding policy.
    CArgumentText codec;
    AppendCodec(codec, c, work);
    std::wstring fragment;
    if (!ApplyEncodingPolicy(codec.Text(), c.m_nVideoFormat, work.policy, fragment, work.strPolicyRefusal)) {
      text.MarkOverflowed();
      return;
    }
    text.AppendFragment(fragment);
    // Frame rate; the input's is rounded up to two decimals.
    if (c.m_dFrameRate != 0)
      text.Append(L" -r ", Fixed(c.m_dFrameRate));
    else if (c.m_dInFrameRate != 0)
      text.Append(L" -r ", Fixed(std::ceil(c.m_dInFrameRate * 100) / 100));
    // Scale and pad.
    if (work.nHorizontalPadding > 2) AddPadFilter(work, c, work.nHorizontalPadding, true);
    if (work.nVerticalPadding > 2) AddPadFilter(work, c, work.nVerticalPadding, false);
    // Size, only when nothing is padded.
    if (c.m_nWidth != 0 && c.m_nHeight != 0 && work.nHorizontalPadding == 0 && work.nVerticalPadding == 0)
      text.Append(L" -s ", Int(c.m_nWidth), L"x", Int(c.m_nHeight));
    // Bit rate.
    if (c.m_nVideoBitrate != 0) text.Append(L" -b:v ", Int(c.m_nVideoBitrate));
    // Aspect, reduced.
    if (c.m_bApplyAspect) {
      const std::int32_t d = std::gcd(c.m_nDARx, c.m_nDARy);
      if (d != 0) {
        c.m_nDARx /= d;
        c.m_nDARy /= d;
      }
      if (picturePath.empty()) text.Append(L" -aspect ", Int(c.m_nDARx), L":", Int(c.m_nDARy));
    }
  }
  // GIF: a palette made from the picture itself, the last step of the chain.
  if (c.m_nVideoFormat == TSY_VIDEO_FORMAT_GIF) AddFilter(work, L"split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse");
  if (work.filters.Overflowed())
    text.MarkOverflowed();  // a chain that was cut would change the picture
  else if (!work.filters.Empty())
    text.Append(L" -vf ", work.filters.Text());
}

void AppendSameQuality(CArgumentText& text, const TConversion& c, bool sameQuality) {
  if (!sameQuality) return;
  text.Append(L" -sameq");
  text.Append(L" -aspect ", Int(c.m_nWidth), L":", Int(c.m_nHeight));
}

}  // namespace command
