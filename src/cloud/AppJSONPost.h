#pragma once

#include "cloud/APIClient.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace parvel {

// POSTs a JSON body to `path` under the service's base URL ("api/app/translate", appended to the
// base URL's own path) with only two headers, "content-type: application/json" and, when there
// is a token, "authorization: Bearer <token>": the service's app endpoints that read their
// errors from the body. The reply comes back unchecked; a transfer that fails or outlasts
// `timeoutMs` is APIError offline.
QCoro::Task<APIReply> postAppJSON(QString path, QByteArray body, std::optional<QString> bearer,
                                  int timeoutMs);

} // namespace parvel
