/*
 * Builds refusals with a fixed HTTP status and returns them without throwing, so the caller must
 * write the throw.
 */
#include "errors.h"

apiErr forbidden(std::string msg) { return apiErr(403, std::move(msg)); }
apiErr badRequest(std::string msg) { return apiErr(400, std::move(msg)); }
apiErr notFound(std::string msg) { return apiErr(404, std::move(msg)); }
apiErr badBody(const std::string& detail) {
  // kBadBody already ends in a colon and a space, so detail follows directly.
  return apiErr(400, kBadBody + detail);
}

apiErr missingMember(const std::string& field) { return apiErr(400, "مقدار " + field + " وارد نشده است"); }

// ---- JsonIn ----
