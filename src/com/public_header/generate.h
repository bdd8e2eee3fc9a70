// The public headers' generator: what its parts share.
#pragma once

#include <ostream>
#include <string>

#include "platform/guid.h"

namespace header {

inline constexpr const char* kGenerated = "// Made by the build from the component's declarations; do not edit.\n";

// travenor/types.h.
std::string TypesHeader();
// A GUID as the headers initialise it: {0x00020401, 0x0000, ..., {0xc0, ...}}.
std::string GuidInitializer(const GUID& g);
// Its declarations for late binding (type information, IProvideClassInfo).
std::string LateBindingDeclarations();

// The documentation of a declaration of the headers, by key: "Name" for an
// entry point, "Interface::Operation" for an operation (the C++ name, so
// get_X/put_X for properties), "IMediaTranscoder::Open" for a slot. Null
// when the table has none.
const char* Documentation(const std::string& key);
// Writes `text` as // comment lines, each line indented by `indent`.
void Comment(std::ostream& out, const char* text, const char* indent = "");
// Keys asked for that the table lacks; the generator fails when there is one.
const std::string& MissingDocumentation();

}  // namespace header
