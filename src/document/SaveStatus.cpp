#include "document/SaveStatus.h"

#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/SuggestedFileName.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <unicode/udat.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SavePill", text);
}

// The person's locale styles (Qt has no abbreviated date style), through ICU. A formatter is
// costly to make and the save pill asks for its label at every layout: each thread keeps the
// ones it made, by locale and styles.
QString formatInLocale(const QDateTime& when, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle)
{
    struct Closer {
        void operator()(UDateFormat* f) const { udat_close(f); }
    };
    thread_local std::map<std::tuple<QByteArray, int, int>, std::unique_ptr<UDateFormat, Closer>> made;
    const QByteArray locale = QLocale().name().toUtf8();
    auto& format = made[{locale, int(timeStyle), int(dateStyle)}];
    if (!format) {
        UErrorCode error = U_ZERO_ERROR;
        format.reset(udat_open(timeStyle, dateStyle, locale.constData(), nullptr, -1, nullptr, -1, &error));
        if (U_FAILURE(error))
            format.reset();
    }
    if (!format)
        return QLocale().toString(when, QLocale::ShortFormat);
    char16_t buffer[128];
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = udat_format(format.get(), static_cast<UDate>(when.toMSecsSinceEpoch()),
                                       buffer, 128, nullptr, &error);
    if (U_FAILURE(error) || length <= 0)
        return QLocale().toString(when, QLocale::ShortFormat);
    return QString::fromUtf16(buffer, std::min<int32_t>(length, 127));
}

} // namespace

SaveStatus deriveSaveStatus(bool hasFileURL, bool saving, bool isDocumentEdited,
                            bool hasUnautosavedChanges, bool autosave)
{
    if (!hasFileURL)
        return SaveStatus::new_;
    if (saving)
        return SaveStatus::saving;
    if (!isDocumentEdited && !hasUnautosavedChanges)
        return SaveStatus::saved;
    return autosave ? SaveStatus::pending : SaveStatus::unsaved;
}

QString relativeSaveTime(const QDateTime& date, const QDateTime& now)
{
    const double t = double(now.msecsTo(date)) / 1000.0;
    if (t > -45)
        return tr("just now");
    if (t > -3600) {
        const double ago = -t;
        long long minutes = static_cast<long long>(std::floor(ago / 60));
        if (ago - double(minutes) * 60 > 30)
            ++minutes;
        return tr("%1 min ago").arg(minutes);
    }
    return tr("at %1").arg(formatInLocale(date, UDAT_SHORT, UDAT_NONE));
}

QString saveStatusLabel(SaveStatus status, const std::optional<QDateTime>& savedAt,
                        const QDateTime& now)
{
    switch (status) {
    case SaveStatus::saved:
        return savedAt ? tr("Saved %1").arg(relativeSaveTime(*savedAt, now)) : tr("Saved");
    case SaveStatus::pending: return tr("Saving soon");
    case SaveStatus::saving: return tr("Saving…");
    case SaveStatus::unsaved: return tr("Unsaved changes");
    case SaveStatus::new_: return tr("Not saved yet");
    }
    return {};
}

QString saveStatusHeadline(SaveStatus status)
{
    switch (status) {
    case SaveStatus::saved: return tr("All changes saved");
    case SaveStatus::pending:
    case SaveStatus::saving: return tr("Saving your changes");
    case SaveStatus::unsaved: return tr("Changes not saved");
    case SaveStatus::new_: return tr("This PDF isn't saved yet");
    }
    return {};
}

QColor saveStatusColor(SaveStatus status)
{
    // The desktop's usual orange and red, and a green of our own.
    switch (status) {
    case SaveStatus::saved: return QColor(18, 161, 80);
    case SaveStatus::pending:
    case SaveStatus::saving: return QColor(255, 149, 0);
    case SaveStatus::unsaved:
    case SaveStatus::new_: return QColor(255, 59, 48);
    }
    return {};
}

QString autosaveCaption(bool autosave)
{
    return autosave ? tr("Changes are saved as you go.")
                    : tr("Press Ctrl+S to save; closing asks first.");
}

void prepareSaveTimeFormats()
{
    formatInLocale(QDateTime::currentDateTime(), UDAT_SHORT, UDAT_NONE);
}

QString lastSavedLine(const QDateTime& savedAt)
{
    return tr("Last saved %1").arg(formatInLocale(savedAt, UDAT_SHORT, UDAT_MEDIUM));
}

std::optional<QString> suggestedNameTarget(const QString& filePath, const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return std::nullopt;
    return QFileInfo(filePath).absolutePath() + QLatin1Char('/') + name + QStringLiteral(".pdf");
}

bool offersSuggestedName(const std::optional<QString>& suggestion, bool documentFound,
                         const QString& filePath)
{
    if (!suggestion || !documentFound || filePath.isEmpty())
        return false;
    return QFileInfo(filePath).completeBaseName() != *suggestion;
}

SavePillModel::SavePillModel(DocState& state, DocumentController& controller, Settings& settings,
                             QObject* parent)
    : QObject(parent), m_state(state), m_controller(controller), m_settings(settings)
{
    m_timer.setInterval(PollInterval);
    connect(&m_timer, &QTimer::timeout, this, &SavePillModel::check);
    observeSetting(m_settings, SettingKeys::autosave, this, [this] { emit changed(); });
}

QString SavePillModel::label(const QDateTime& now) const
{
    return saveStatusLabel(m_status, m_savedAt, now);
}

bool SavePillModel::autosave() const
{
    return settingBool(m_settings, SettingKeys::autosave);
}

void SavePillModel::setAutosave(bool on)
{
    setSetting(m_settings, SettingKeys::autosave, on);
}

OpenDocument* SavePillModel::document() const
{
    return m_state.nsDocument(m_controller);
}

std::optional<QString> SavePillModel::offeredName() const
{
    OpenDocument* doc = document();
    const QString path = doc ? doc->filePath() : QString();
    readFirstPage();
    if (!m_firstPage || !m_firstPage->text)
        return std::nullopt;
    const std::optional<QString> suggestion = suggestedFileName(m_state, *m_firstPage->text);
    if (!offersSuggestedName(suggestion, doc != nullptr, path))
        return std::nullopt;
    return suggestion;
}

void SavePillModel::readFirstPage() const
{
    const pdf::Document pdf = m_state.pdf();
    const quint64 serial = pdf.isNull() ? 0 : pdf.serial();
    const quint64 change = pdf.isNull() ? 0 : pdf.changeCount();
    if (m_readingFirstPage ||
        (m_firstPage && m_firstPage->serial == serial && m_firstPage->change == change))
        return;
    if (pdf.isNull()) {
        m_firstPage = FirstPage{};
        return;
    }
    // The page is read on a worker: a page whose content takes long to decode never holds the
    // window up. Until it is read, the name offered is the one read before, if any.
    m_readingFirstPage = true;
    QPointer<const SavePillModel> self(this);
    QThreadPool::globalInstance()->start([self, pdf, serial, change] {
        FirstPage read{serial, change, firstPageText(pdf)};
        QMetaObject::invokeMethod(
            qApp,
            [self, read = std::move(read)] {
                if (!self)
                    return;
                self->m_readingFirstPage = false;
                self->m_firstPage = read;
                emit const_cast<SavePillModel*>(self.data())->changed();
            },
            Qt::QueuedConnection);
    });
}

void SavePillModel::start()
{
    check();
    m_timer.start();
}

void SavePillModel::stop()
{
    m_timer.stop();
}

void SavePillModel::check()
{
    OpenDocument* doc = document();
    if (!doc)
        return; // the pill keeps what it showed
    // The controller asks the same setting each time it considers saving in place, so autosave
    // follows the switch without anything to install here.
    const bool edited = doc->isDocumentEdited();
    const bool unautosaved = !edited && doc->hasUnautosavedChanges();
    // Changes autosave leaves for the person (a signed file it mustn't write), and changes whose
    // last save failed, are unsaved, not about to be saved.
    const bool autosaves = autosave() && !(edited && (DocumentController::autosaveWaitsForPerson(*doc) ||
                                                      doc->lastSaveFailed()));
    m_status = deriveSaveStatus(doc->hasFile(), m_state.saving(), edited, unautosaved, autosaves);
    if (doc->hasFile()) {
        const QFileInfo info(doc->filePath());
        const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
        // The time the file had when the pill first read it is only its age: a file just opened
        // says "Saved" without a time until it is written, here or elsewhere.
        const std::pair<QString, QDateTime> seen{doc->filePath(), modified};
        if (modified.isValid() && !m_firstSeen)
            m_firstSeen = seen;
        else if (modified.isValid() && seen != *m_firstSeen)
            m_savedAt = modified;
    }
    emit changed();
}

bool SavePillModel::saveNow()
{
    if (OpenDocument* doc = document()) {
        m_state.setSaving(true);
        m_controller.save(doc);
        QPointer<DocState> state(&m_state);
        // The flag shows for a moment, however the save went; it does not wait for anything.
        QTimer::singleShot(SavingFlagDuration, &m_state, [state] {
            if (state)
                state->setSaving(false);
        });
        check();
    }
    return true;
}

bool SavePillModel::applySuggestedName(OpenDocument* document, const QString& filePath,
                                       const QString& name)
{
    const std::optional<QString> target = suggestedNameTarget(filePath, name);
    if (!target || QFileInfo::exists(*target) || QFileInfo(*target).isSymLink())
        return false; // refused: the popover stays open
    if (document && m_controller.documents().contains(document))
        m_controller.moveTo(document, *target); // reports its own failure
    check();
    return true;
}

bool SavePillModel::duplicate()
{
    if (OpenDocument* doc = document())
        m_controller.duplicate(doc);
    return true;
}

} // namespace parvel
