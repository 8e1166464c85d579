// The host build has no resource update functions: embedding ZJDBG needs the windows build.
#include "debuginfo/embedding.h"

namespace quarvel {

bool CanEmbedResources() { return false; }

bool EmbedZJDBG(const std::string&) { return false; }

}  // namespace quarvel
