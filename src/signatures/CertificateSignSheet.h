#pragma once

#include "pdf/PageWorkStop.h"
#include "signatures/DigitalSignature.h"
#include "textengine/TextEngine.h"

#include <QDialog>
#include <QPointer>
#include <QRectF>

#include <nlohmann/json.hpp>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace parvel {

class DocState;
namespace pdf {
class Page;
}

// The sheet that signs the open PDF with a certificate into a new file. The open document is
// never changed.
class CertificateSignSheet : public QDialog {
    Q_OBJECT
public:
    // What the text engine needs to write the signature field.
    struct Spec {
        struct R {
            double x = 0, y = 0, width = 0, height = 0;
            bool operator==(const R&) const = default;
        };
        int page = 0;
        std::optional<R> rect; // none: no visible appearance
        QString name;
        std::optional<QString> reason;
        std::optional<QString> location;
        bool operator==(const Spec&) const = default;
    };

    // Where the window's hands reach: choosing files and showing the result. Tests replace them.
    struct Hooks {
        // The chosen save path, or empty for a cancel.
        std::function<QString(QWidget* parent, const QString& suggested)> askSavePath;
        std::function<QString(QWidget* parent)> askP12File;
        std::function<void(const QString& path)> reveal;
    };

    CertificateSignSheet(DocState& state, QString name, QWidget* parent = nullptr);
    ~CertificateSignSheet() override;

    // Presents the sheet while a window's DocState::showCertSign is set: the File menu's item
    // and the saved-signature panel's "Sign with a certificate…" both set that flag. `reveal`
    // shows a written file.
    static void install(std::function<void(const QString& path)> reveal);
    static Hooks defaultHooks();
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // The document with a signature field ready to be filled, from the engine. Throws what
    // the engine throws.
    static QCoro::Task<QByteArray> preparePDF(QPointer<DocState> state, Spec spec,
                                              TextEngine& engine);

    void loadIdentities();
    void pickP12File();
    void signAndSave();
    // Removes the picker's identity from the keyring and lists the rest.
    void forgetChosen();
    // Chooses a .p12 / .pfx file as the picker's file button would.
    void chooseP12File(const QString& path);
    // Closing the sheet while the page is read for the place ends the reading and signs
    // nothing.
    void done(int result) override;

    // The Spec a signing would hand to the engine for this identity name. A visible signature
    // without a selected mark goes at `footSpot` (see freeSpotNearFoot), else 40 points in from
    // the page's lower-left corner.
    Spec makeSpec(const QString& signerName, const std::optional<QRectF>& footSpot = {}) const;
    // The page whose text decides where the signature goes (freeSpotNearFoot): a visible one
    // without a selected mark. None when no page needs reading.
    std::optional<int> pageToPlace() const;
    // Where a visible signature goes when no mark says where: the lowest free place at the foot
    // of the page, left or right, clear of its text. Reads the page's text: any thread.
    static QRectF freeSpotNearFoot(const pdf::Page& page);

    const QList<DigitalSignature::Identity>& ids() const { return m_ids; }
    const std::optional<DigitalSignature::Identity>& chosen() const { return m_chosen; }
    const std::optional<QString>& error() const { return m_error; }
    bool working() const { return m_working; }
    // Whether the page is being read for the signature's place, before the signing starts.
    bool placing() const { return m_placing; }

signals:
    // A signing ended; `path` is the written file, empty after a failure.
    void signingFinished(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Job {
        QPointer<DocState> state;
        QPointer<CertificateSignSheet> sheet;
        Spec spec;
        DigitalSignature::Identity identity;
        bool remember = false; // keep the file's identity for later signings
        QString path;
        std::function<void(const QString&)> reveal;
    };
    static QCoro::Task<> runSigning(Job job);
    // Reads page `page` for the signature's place on a worker, then signs.
    void placeThenSign(Job job, int page);
    void stopPlacing();

    void build();
    void refresh();
    void setError(std::optional<QString> error);
    void finishSigning(const QString& path, const std::optional<QString>& error);
    QString suggestedPath() const;

    QPointer<DocState> m_state;
    QString m_name;
    Hooks m_hooks;
    QList<DigitalSignature::Identity> m_ids;
    std::optional<DigitalSignature::Identity> m_chosen;
    QString m_p12Path;
    std::optional<QString> m_error;
    bool m_working = false;
    bool m_placing = false;
    quint64 m_placeSerial = 0;
    pdf::PageWorkStop m_placeStop; // replaced after each stop

    QLabel* m_noCertificate = nullptr;
    QWidget* m_pickerRow = nullptr;
    QComboBox* m_picker = nullptr;
    QLabel* m_fileName = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_remember = nullptr;
    QLineEdit* m_reason = nullptr;
    QLineEdit* m_location = nullptr;
    QCheckBox* m_visible = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_placingNote = nullptr;
    QWidget* m_signaturesLost = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_sign = nullptr;
};

void to_json(nlohmann::json& j, const CertificateSignSheet::Spec& spec);

} // namespace parvel
