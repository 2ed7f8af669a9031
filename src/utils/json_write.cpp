#include "utils/json_write.h"

namespace kestrova::json {

namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

Ordered write_record(const RecordSpec& spec, const void* record) {
  Ordered out = Ordered::object();
  auto& obj = out.get_ref<Ordered::object_t&>();
  obj.reserve(spec.fields().size());
  for (const auto& f : spec.fields()) obj.emplace_back(std::string(f.key), f.write(record));
  return out;
}

std::string dump_compact(const Ordered& v) { return v.dump(-1, ' ', false, kReplace); }

std::string dump_pretty(const Ordered& v) { return v.dump(2, ' ', false, kReplace); }

nlohmann::json sorted(const Ordered& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, e] : v.items()) out[k] = sorted(e);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v) out.push_back(sorted(e));
      return out;
    }
    case nlohmann::json::value_t::string:
      return v.get_ref<const Ordered::string_t&>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return v.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return v.get<double>();
    default:
      return nullptr;
  }
}

std::string dump_sorted(const nlohmann::json& v, int indent) {
  return v.dump(indent, ' ', false, kReplace);
}

std::string dump_sorted(const Ordered& v, int indent) { return dump_sorted(sorted(v), indent); }

}  // namespace kestrova::json
