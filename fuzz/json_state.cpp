// The strict reader of PersistedState records (see json_record_target.h).
#include "json_record_target.h"
#include "models/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrova::fuzz::read_record_input<kestrova::models::PersistedState>(data, size);
}
