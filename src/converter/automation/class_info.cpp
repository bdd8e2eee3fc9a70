// IProvideClassInfo of the converter.
#include "converter/automation/type_info.h"
#include "converter/video_converter.h"

HRESULT CVideoConverter::GetClassInfo(ITypeInfo** ppTI) { return com::GetClassTypeInfo(ppTI); }
