#pragma once

#include "mcp/MCPTool.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

namespace parvel {

struct SignRequest;
struct ShareLinkItem;

// The cloud group: signature requests (send, list, remind, cancel, download the signed copy) and
// share links (make, list, revoke), all through the person's account on the cloud service.
std::vector<MCPTool> cloudTools();

// The account guard: the bearer token for this run's cloud calls, or a failure telling the AI
// app that the person isn't signed in.
QCoro::Task<QString> requireCloudAccount();
// The host of the cloud service's base URL, as the descriptions and alerts name it.
QString cloudServiceHost();

// The account's request with exactly this id, looked for in the whole list; fails when there is
// none.
QCoro::Task<SignRequest> findSignatureRequest(QString id);

// The objects the tools answer with.
MCPJson signatureRequestJSON(const SignRequest& request);
MCPJson shareLinkJSON(const ShareLinkItem& link);


} // namespace parvel
