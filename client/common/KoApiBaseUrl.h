#pragma once

#include <QUrl>

// The API server's base URL, whose path ends in "/api". The environment variable
// KO_API_BASE_URL replaces the build-time default; tests and the demo point it at the
// stand-in server on 127.0.0.1.
QUrl ko_api_base_url();
