// The strict reader of PluginCatalogEntry records (see json_record_target.h).
#include "json_record_target.h"
#include "models/plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrova::fuzz::read_record_input<kestrova::models::PluginCatalogEntry>(data, size);
}
