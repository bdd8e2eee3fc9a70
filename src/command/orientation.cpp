#include "probe/orientation.h"

#include <utility>

#include "command/composition.h"

namespace command {

CUprightInput::CUprightInput(TConversion& c) : m_c(c) {
  // A stream copy keeps the stored picture with its rotation beside it.
  if (!probe::IsQuarterTurn(c.m_nInRotation) || c.m_nVideoFormat == TSY_VIDEO_FORMAT_RAW) return;
  Swap();
  m_bSwapped = true;
}

CUprightInput::~CUprightInput() {
  if (m_bSwapped) Swap();
}

void CUprightInput::Swap() {
  std::swap(m_c.m_nInWidth, m_c.m_nInHeight);
  std::swap(m_c.m_nInSARx, m_c.m_nInSARy);
  std::swap(m_c.m_nInDARx, m_c.m_nInDARy);
}

}  // namespace command
