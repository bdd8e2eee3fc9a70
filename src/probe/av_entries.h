// The entry points of the FFmpeg libraries that the component binds, one list
// per library, in table order. The first entry of a list is the one that
// names a library that cannot be loaded.
//
// This header names the functions only; it needs no FFmpeg header, so that
// stand-in libraries for tests can be built from the same lists.
#pragma once

// clang-format off
#define TSY_AVFORMAT_ENTRIES(X) \
  X(avformat_open_input) X(avformat_close_input) X(avformat_find_stream_info) \
  X(av_find_best_stream) X(av_read_frame) X(av_seek_frame) X(avformat_seek_file) \
  X(avio_size) X(av_dump_format) X(avformat_alloc_context) X(avformat_free_context) \
  X(av_find_input_format) X(av_guess_format) X(avformat_version) X(avformat_query_codec) \
  X(avio_read) X(avio_seek)

#define TSY_AVCODEC_ENTRIES(X) \
  X(avcodec_version) X(avcodec_find_decoder) X(avcodec_find_decoder_by_name) \
  X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) X(avcodec_get_name) \
  X(avcodec_get_type) X(avcodec_descriptor_get) X(av_codec_iterate) X(av_codec_is_encoder) \
  X(av_codec_is_decoder) X(avcodec_alloc_context3) X(avcodec_free_context) \
  X(avcodec_parameters_to_context) X(avcodec_open2) X(avcodec_send_packet) \
  X(avcodec_receive_frame) X(avcodec_flush_buffers) X(av_packet_alloc) X(av_packet_free) \
  X(av_packet_unref) X(av_get_bits_per_sample) X(av_get_audio_frame_duration2)

#define TSY_AVUTIL_ENTRIES(X) \
  X(av_rescale_q) X(av_rescale) X(av_rescale_rnd) X(av_malloc) X(av_free) X(av_freep) \
  X(av_strerror) X(av_log) X(av_log_set_level) X(av_log_get_level) X(av_log_set_callback) \
  X(av_log_default_callback) X(av_log_set_flags) X(av_log_get_flags) \
  X(av_get_bytes_per_sample) X(av_get_sample_fmt_name) X(av_get_packed_sample_fmt) \
  X(av_sample_fmt_is_planar) X(av_samples_get_buffer_size) X(av_samples_alloc) \
  X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_channel_layout_default) \
  X(av_channel_layout_copy) X(av_channel_layout_uninit) X(av_channel_layout_compare) \
  X(av_dict_set) X(av_dict_get) X(av_dict_copy) X(av_dict_free) X(avutil_version) \
  X(av_get_pix_fmt_name)

#define TSY_SWRESAMPLE_ENTRIES(X) \
  X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_get_delay) X(swr_free) \
  X(swresample_version)
// clang-format on
