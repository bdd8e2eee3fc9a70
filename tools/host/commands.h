// The host's commands, one file each; main.cpp picks one.
#pragma once

#include <string>
#include <vector>

#include "common.h"

namespace host {

int Probe(const Args& a);                                                            // probe.cpp
int Formats(const Args& a);                                                          // formats.cpp
int Convert(const Args& a);                                                          // convert.cpp
int ConvertOne(const Args& a, const std::string& input, const std::string& output);  // convert.cpp
int ConvertBatch(const Args& a, const std::vector<std::string>& inputs);             // batch.cpp
int Snapshot(const Args& a);                                                         // snapshot.cpp
int Register(const Args& a, bool registering);                                       // register.cpp
int Demo(const Args& a);                                                             // demo.cpp
int Version(const Args& a);                                                          // help.cpp
int Help(const Args& a);                                                             // help.cpp

}  // namespace host
