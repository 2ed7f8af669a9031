#pragma once

// Building the layout table of a record, in the record's .cpp file:
//
//   const json::RecordSpec& describe(json::Tag<InstallBackupRecord>) {
//     using R = InstallBackupRecord;
//     static const json::RecordSpec spec = json::Fields<R>("InstallBackupRecord")
//         .required<&R::backup_root>("backupRoot")
//         .defaulted<&R::overwritten_files>("overwrittenFiles")
//         .defaulted<&R::created_files>("createdFiles")
//         .build();
//     return spec;
//   }
//
// The order of the calls is the declared order: the order of writing and of
// the positional form. Defaulted fields take the value that a
// default-constructed record has. An optional field is a std::optional.
// `read_only(key, primary)` adds a key that fills the primary key's field on
// reading and is never written. A member of a base struct counts as the
// record's own, and `part(add)` adds the fields that `add` lists for one.

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/json_read.h"
#include "utils/json_schema.h"
#include "utils/json_write.h"

namespace kestrova::json {

namespace detail {

template <class M>
struct MemberTraits;

template <class R, class T>
struct MemberTraits<T R::*> {
  using Record = R;
  using Type = T;
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
inline constexpr bool holds_null_v =
    is_optional_v<T> || std::is_same_v<T, nlohmann::ordered_json> || std::is_same_v<T, nlohmann::json>;

// `record` points at an R; the member may be one of a base of R.
template <class R, auto Member>
void read_member(ValueReader& in, void* record) {
  read_value(in, static_cast<R*>(record)->*Member);
}

template <class R, auto Member>
Ordered write_member(const void* record) {
  return write_value(static_cast<const R*>(record)->*Member);
}

template <class R, auto Member>
void stream_member(Writer& out, const void* record) {
  stream_value(out, static_cast<const R*>(record)->*Member);
}

}  // namespace detail

template <class R>
class Fields {
 public:
  explicit Fields(std::string_view name) : name_(name) {}

  template <auto Member>
  Fields&& required(std::string_view key, Positional positional = Positional::Auto) && {
    add<Member>(key, Presence::Required, positional);
    return std::move(*this);
  }

  template <auto Member>
  Fields&& defaulted(std::string_view key, Positional positional = Positional::Auto) && {
    add<Member>(key, Presence::Defaulted, positional);
    return std::move(*this);
  }

  template <auto Member>
  Fields&& optional(std::string_view key, Positional positional = Positional::Auto) && {
    static_assert(detail::is_optional_v<typename detail::MemberTraits<decltype(Member)>::Type>,
                  "an optional field is a std::optional");
    add<Member>(key, Presence::Optional, positional);
    return std::move(*this);
  }

  Fields&& read_only(std::string_view key, std::string_view primary_key) && {
    read_only_.emplace_back(key, primary_key);
    return std::move(*this);
  }

  // Adds the fields a part shared by several records describes (the
  // fields of a base struct): `add_part` takes and returns this builder.
  Fields&& part(Fields&& (*add_part)(Fields&&)) && { return add_part(std::move(*this)); }

  RecordSpec build() && {
    return RecordSpec(name_, std::move(fields_), std::move(read_only_));
  }

 private:
  template <auto Member>
  void add(std::string_view key, Presence presence, Positional positional) {
    static_assert(std::is_base_of_v<typename detail::MemberTraits<decltype(Member)>::Record, R>,
                  "the member belongs to another record");
    FieldSpec f;
    f.key = key;
    f.presence = presence;
    f.may_end = positional == Positional::MayEnd ||
                (positional == Positional::Auto && presence == Presence::Defaulted);
    f.holds_null = detail::holds_null_v<typename detail::MemberTraits<decltype(Member)>::Type>;
    f.read = &detail::read_member<R, Member>;
    f.write = &detail::write_member<R, Member>;
    f.stream = &detail::stream_member<R, Member>;
    fields_.push_back(f);
  }

  std::string_view name_;
  std::vector<FieldSpec> fields_;
  std::vector<std::pair<std::string_view, std::string_view>> read_only_;
};

}  // namespace kestrova::json
