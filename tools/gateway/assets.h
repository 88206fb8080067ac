#pragma once
// What the gateway serves besides the API: its OpenAPI description and the
// page for people at /.

namespace gateway {

extern const char* const kOpenApi;
extern const char* const kPage;

}  // namespace gateway
