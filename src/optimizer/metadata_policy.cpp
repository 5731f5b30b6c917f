#include "optimizer/metadata_policy.h"

namespace pixlane {

// The encoders write no EXIF, so a re-encoded output has none to filter yet.
// Reading and rewriting EXIF in place arrives with the EXIF reader/writer.
void apply_metadata_policy(const std::filesystem::path&, MetadataMode) {}

}  // namespace pixlane
