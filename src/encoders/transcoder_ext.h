// The interface of the alternative encoders that can take a job instead of
// the FFmpeg program. All operations run on the host's thread; an encoder may
// run its job on threads of its own, so getProgress and stopConversion must be
// safe against them.
#pragma once

#include "contract/types.h"
#include "platform/types.h"

namespace encoders {
struct TEncoderJob;
}

class ITranscoderExt {
 public:
  // Keeps the converter's job values (not owned; they outlive the encoder)
  // and answers whether the encoder can work on this machine. Called once:
  // at start-up, or later for an encoder that ChecksWhenNeeded.
  virtual bool initialize(encoders::TEncoderJob* converter) = 0;
  // True for an encoder whose initialize is costly (a child process): it is
  // then asked only once a job could go to it (CouldTake) or a host asks
  // whether it is available, not at start-up.
  virtual bool ChecksWhenNeeded() const { return false; }
  // Whether a job of these formats could go to the encoder at all, for
  // deciding whether a deferred initialize is worth asking.
  virtual bool CouldTake(TTSYVideoFormatType videoFormat, TTSYAudioFormatType audioFormat) const {
    (void)videoFormat;
    (void)audioFormat;
    return true;
  }
  // Whether the encoder takes this job.
  virtual bool isConversionPossible(BSTR inFileName, TTSYVideoFormatType videoFormat,
                                    TTSYAudioFormatType audioFormat) = 0;
  // Starts the job in the background; true when it has started.
  virtual bool startConversion(BSTR inFileName, BSTR outFileName) = 0;
  // Called with *position = -1.0 and *code = 0. Leaves -1.0 when the job has
  // ended, otherwise sets the position reached in seconds; false when the job
  // failed (*code then says why). Never blocks.
  virtual bool getProgress(double* position, TTSYConverterErrorCode* code) = 0;
  // Ends or abandons the job and releases what it holds; true when idle.
  virtual bool stopConversion() = 0;
  virtual ~ITranscoderExt() = default;
};
