#pragma once

#include "cloud/CloudModels.h"
#include "cloud/ToolCatalogue.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QIODevice;

namespace parvel {

// Reports how much of a job's request body has gone out, as a fraction from 0 to 1.
class UploadProgress : public QObject {
    Q_OBJECT
public:
    explicit UploadProgress(std::function<void(double)> cb, QObject* parent = nullptr)
        : QObject(parent), cb(std::move(cb))
    {
    }

    std::function<void(double)> cb;

public slots:
    // A transfer that doesn't know its total yet says so with 0 or less; nothing is reported then.
    void didSendBodyData(qint64 totalBytesSent, qint64 totalBytesExpectedToSend);
};

// The catalogue of the service's tools, in the application's language.
QCoro::Task<ToolList> fetchTools(std::optional<QString> token);

// Sends a tool's input files, in order, with its options as one multipart request and gives the
// job's first status. The body is written to a private temporary file first, which is gone when
// this returns, however it ends. `progress` gets the fraction of the body sent.
QCoro::Task<JobView> runCloudJob(QString tool, QStringList files, OptionValues options,
                                 std::function<void(double)> progress,
                                 std::optional<QString> token);

// Fetches one output of a finished job into a private temporary file and gives its path; the
// caller moves or removes it. Only a path on the service itself is fetched.
QCoro::Task<QString> downloadJobResult(JobFile file, std::optional<QString> token);

// Writes a job's multipart body: the tool, the options as JSON (with "lang" set when absent), then
// one part per input file. Throws APIError::failed with the cause when a file can't be read or the
// body can't be written.
void writeCloudJobBody(QIODevice& out, const QString& boundary, const QString& tool,
                       const QStringList& files, OptionValues options);

// The options as the job's JSON text: a compact object of texts, "lang" included.
QByteArray cloudJobOptionsJSON(OptionValues options);

// A file name as it can stand in a part header: a double quote becomes an apostrophe and every
// control character a "-", so no name can end the header line or start another part.
QString multipartFileName(const QString& name);

} // namespace parvel
