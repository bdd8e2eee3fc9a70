// The test that an encoder of the installed libavcodec can work here: it
// opens on a tiny picture (which loads a card's driver) and closes again.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace gpuhelper {

// True when the encoder `name` opens; otherwise *why says what failed.
inline bool EncoderOpens(const char* name, std::string* why) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) {
    *why = std::string("libavcodec has no encoder ") + name;
    return false;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) {
    *why = "out of memory";
    return false;
  }
  context->width = 256;
  context->height = 144;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, 25};
  context->framerate = AVRational{25, 1};
  context->bit_rate = 500000;
  const int result = avcodec_open2(context, codec, nullptr);
  avcodec_free_context(&context);
  if (result < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    *why = std::string(name) + " does not open: " + text;
    return false;
  }
  return true;
}

}  // namespace gpuhelper
