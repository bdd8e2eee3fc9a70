// Type information over the type library: one ITypeInfo for each
// interface, record, enumeration and for the class. They live as long as the
// component; their reference counts never free them.
//
// Answered: GetTypeAttr, GetFuncDesc, GetVarDesc, GetNames,
// GetRefTypeOfImplType, GetImplTypeFlags, GetIDsOfNames, Invoke,
// GetDocumentation, GetRefTypeInfo and the three Release operations. The
// rest (GetTypeComp, GetDllEntry, AddressOfMember, CreateInstance, GetMops,
// GetContainingTypeLib) answer E_NOTIMPL: no host of this platform asks.
#pragma once

#include "com/automation/type_library.h"

namespace com {

// An interface's type information, in its dispatch view: operations as
// FUNC_DISPATCH with [out, retval] as the result type.
HRESULT GetInterfaceTypeInfo(const Interface& type, ITypeInfo** ppTInfo);
// The class's type information: its dual interfaces, the primary one marked
// default.
HRESULT GetClassTypeInfo(ITypeInfo** ppTInfo);

}  // namespace com
