/*
 * Frees the texts the output settings own, leaving null pointers behind.
 */
#include "command/output_settings.h"

#include <utility>

namespace command {

TOutputSettings::~TOutputSettings() {
  for (BSTR* field : {&m_bstrOutFileName, &m_bstrTitle, &m_bstrArtist, &m_bstrAlbum, &m_bstrComment})
    SysFreeString(std::exchange(*field, nullptr));
}

}  // namespace command
