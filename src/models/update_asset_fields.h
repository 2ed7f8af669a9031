#pragma once

// The keys of UpdateAsset's fields, for the layout of each record that
// holds them:
//
//   Fields<R>("AppUpdateSnapshot")
//       .required<&R::status>("status")
//       ...
//       .part(models::update_asset_fields<R>)
//       .build();

#include <utility>

#include "models/state.h"
#include "utils/json_record.h"

namespace kestrova::models {

template <class R>
json::Fields<R>&& update_asset_fields(json::Fields<R>&& fields) {
  using A = UpdateAsset;
  return std::move(fields)
      .template optional<&A::selected_asset_name>("selectedAssetName")
      .template optional<&A::selected_asset_reason>("selectedAssetReason")
      .template optional<&A::selected_asset_url>("selectedAssetUrl")
      .template optional<&A::selected_asset_size>("selectedAssetSize")
      .template optional<&A::manual_fallback_name>("manualFallbackName")
      .template optional<&A::manual_fallback_reason>("manualFallbackReason")
      .template optional<&A::manual_fallback_url>("manualFallbackUrl")
      .template optional<&A::manual_fallback_size>("manualFallbackSize");
}

}  // namespace kestrova::models
