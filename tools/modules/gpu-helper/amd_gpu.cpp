// testAtiGPU: whether an AMD card can encode H.264 here.
//
// Every render node (/dev/dri/renderD*) whose device has the PCI vendor
// 0x1002 is tried in name order: its VAAPI device is opened through
// libavutil and libavcodec's h264_vaapi encoder is opened on it and given
// one 64x64 frame. The first node that takes the frame makes the answer 0;
// AMD nodes that all refuse answer 3; no AMD node at all, or nodes that
// cannot be looked at, answer -1. The buffer gets "AMD <device id> on
// <node>" for the node answered about.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu_helper.h"

namespace {

constexpr int kGpuReady = 0;
constexpr int kGpuUnsupported = 3;
constexpr int kGpuUnknown = -1;

std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

struct BufferUnref {
  AVBufferRef* ref = nullptr;
  ~BufferUnref() { av_buffer_unref(&ref); }
};

// Opens h264_vaapi on the node and encodes one frame.
bool EncodesH264(const std::string& node) {
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
  if (!codec) return false;
  BufferUnref device;
  if (av_hwdevice_ctx_create(&device.ref, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0) return false;
  BufferUnref frames;
  frames.ref = av_hwframe_ctx_alloc(device.ref);
  if (!frames.ref) return false;
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames.ref->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = 64;
  fc->height = 64;
  fc->initial_pool_size = 4;
  if (av_hwframe_ctx_init(frames.ref) < 0) return false;

  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return false;
  ctx->width = 64;
  ctx->height = 64;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->pix_fmt = AV_PIX_FMT_VAAPI;
  ctx->hw_frames_ctx = av_buffer_ref(frames.ref);
  bool ok = ctx->hw_frames_ctx && avcodec_open2(ctx, codec, nullptr) == 0;
  AVFrame* frame = ok ? av_frame_alloc() : nullptr;
  ok = frame && av_hwframe_get_buffer(frames.ref, frame, 0) == 0;
  if (ok) {
    frame->pts = 0;
    ok = avcodec_send_frame(ctx, frame) == 0 && avcodec_send_frame(ctx, nullptr) == 0;
    AVPacket* packet = av_packet_alloc();
    bool got = false;
    while (ok && packet && avcodec_receive_packet(ctx, packet) == 0) {
      got = true;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    ok = ok && got;
  }
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return ok;
}

}  // namespace

TSY_GPU_EXPORT int testAtiGPU(char* name) {
  gpuhelper::FillName(name, "");
  if (gpuhelper::Simulated("amd")) {
    gpuhelper::FillName(name, "Simulated AMD");
    return kGpuReady;
  }
  try {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> nodes;
    for (const auto& entry : fs::directory_iterator("/sys/class/drm", error)) {
      const std::string node = entry.path().filename().string();
      if (node.rfind("renderD", 0) == 0) nodes.push_back(node);
    }
    std::sort(nodes.begin(), nodes.end());
    int answer = kGpuUnknown;
    for (const std::string& node : nodes) {
      const fs::path device = fs::path("/sys/class/drm") / node / "device";
      if (ReadLine(device / "vendor") != "0x1002") continue;
      const std::string path = "/dev/dri/" + node;
      gpuhelper::FillName(name, "AMD " + ReadLine(device / "device") + " on " + path);
      if (EncodesH264(path)) return kGpuReady;
      answer = kGpuUnsupported;
    }
    return answer;
  } catch (...) {
    return kGpuUnknown;
  }
}
