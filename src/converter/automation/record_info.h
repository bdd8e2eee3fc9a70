// IRecordInfo for the records of the type library, so that the stream
// records travel through dispatch as VT_RECORD. One object per record, living
// as long as the component (its reference count never frees it). Instances
// are plain memory of the record's size (RecordCreate, RecordDestroy); the
// records own nothing, so copying one copies its bytes.
#pragma once

#include "contract/types.h"
#include "converter/automation/type_library.h"

namespace com {

IRecordInfo* RecordInfoOf(const Record& record);

// The library's record of a C++ record type.
template <class T>
const Record& RecordOf();
template <>
inline const Record& RecordOf<TTSYVideoStreamOptions>() {
  return *FindRecord("TTSYVideoStreamOptions");
}
template <>
inline const Record& RecordOf<TTSYAudioStreamOptions>() {
  return *FindRecord("TTSYAudioStreamOptions");
}

namespace dispatch {

// A VT_RECORD argument (by value or by reference) of `record`'s type,
// copied into `out`; DISP_E_TYPEMISMATCH for another record type, no
// record or no record information.
HRESULT ReadRecord(const VARIANT& v, const Record& record, void* out);
// Makes an empty `v` hold a copy of `value` as VT_RECORD.
void SetRecord(VARIANT* v, const Record& record, const void* value);

}  // namespace dispatch

}  // namespace com
