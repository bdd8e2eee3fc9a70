// Type information over the type library: one ITypeInfo for each
// interface, record, enumeration and for the class. They live as long as the
// component; their reference counts never free them.
//
// Answered: GetTypeAttr, GetTypeComp, GetFuncDesc, GetVarDesc, GetNames,
// GetRefTypeOfImplType, GetImplTypeFlags, GetIDsOfNames, Invoke,
// GetDocumentation, GetRefTypeInfo, GetContainingTypeLib and the three
// Release operations. The rest (GetDllEntry, AddressOfMember,
// CreateInstance, GetMops) answer E_NOTIMPL: there are no module functions
// and no class is made through type information.
//
// The type library (ITypeLib) holds them all in one order, the one their
// GetContainingTypeLib index gives; its ITypeComp binds type names and
// enumeration constants, a type's ITypeComp binds its members.
#pragma once

#include "converter/automation/type_library.h"

namespace com {

// An interface's type information, in its dispatch view: operations as
// FUNC_DISPATCH with [out, retval] as the result type.
HRESULT GetInterfaceTypeInfo(const Interface& type, ITypeInfo** ppTInfo);
// The class's type information: its dual interfaces, the primary one marked
// default.
HRESULT GetClassTypeInfo(ITypeInfo** ppTInfo);
// A record's type information.
HRESULT GetRecordTypeInfo(const Record& record, ITypeInfo** ppTInfo);
// The type library, which lives as long as the component.
HRESULT GetTypeLibrary(ITypeLib** ppTLib);

}  // namespace com
