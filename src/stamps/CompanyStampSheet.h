#pragma once

#include "stamps/InkStamp.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace parvel {

class Segments;
class StampPreviewBox;
class StampDropZone;

// The sheet in which the person makes an inked company stamp: designed from a few texts, a
// shape, an ink and an amount of wear, or lifted from a photo or a PDF of their real stamp.
// Save Stamp writes it into the stamp images and hands it to `done`. Nothing is remembered from
// one opening to the next.
class CompanyStampSheet : public QDialog {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage& image)>;

    explicit CompanyStampSheet(Done done, QWidget* parent = nullptr);
    ~CompanyStampSheet() override;

    // Where "Choose…" opens its dialog (the active document's folder).
    void setStartFolder(const QString& folder) { m_startFolder = folder; }

    // The inks offered, in order.
    static const QStringList& colors();

    int tab() const { return m_tab; }
    void setTab(int tab);
    const InkStampSpec& spec() const { return m_spec; }
    const QImage& preview() const { return m_preview; }
    const QImage& extracted() const { return m_extracted; }
    const QString& photo() const { return m_photo; }
    double sensitivity() const { return m_sensitivity; }

    // What "Choose…" and a drop do with the file they give: it becomes the photo, and the ink is
    // lifted from it.
    void usePhoto(const QString& path);
    void setSensitivity(double value);
    // A new random wear for the same design.
    void anotherInking();
    void save();

    Segments* tabs() const { return m_tabs; }
    Segments* shapes() const { return m_shapes; }
    QLineEdit* companyField() const { return m_company; }
    QLineEdit* line2Field() const { return m_line2; }
    QLabel* line2Label() const { return m_line2Label; }
    QLineEdit* centerField() const { return m_center; }
    QCheckBox* dateToggle() const { return m_date; }
    QList<QAbstractButton*> swatches() const { return m_swatches; }
    QSlider* wearSlider() const { return m_wear; }
    QSlider* keepSlider() const { return m_keep; }
    QWidget* keepRow() const { return m_keepRow; }
    QToolButton* anotherInkingButton() const { return m_another; }
    QPushButton* saveButton() const { return m_save; }
    StampPreviewBox* previewBox() const { return m_box; }
    StampDropZone* dropZone() const { return m_drop; }

signals:
    void previewChanged();
    void extractedChanged();

private:
    void setSpec(const InkStampSpec& spec);
    void renderPreview();
    void extract();
    void startRun();
    void extractionDone(quint64 generation, const QImage& image);
    void choosePhoto();
    void refresh();
    QWidget* designForm();
    QWidget* photoPanel();

    Done m_done;
    int m_tab = 0;
    InkStampSpec m_spec = InkStampSpec::defaultSpec();
    QImage m_preview;
    QString m_photo;
    QString m_startFolder;
    double m_sensitivity = 0.5;
    QImage m_extracted;
    // Each run of the extraction is numbered; only the latest one's result is kept, so the
    // preview and Save always show the last file and sensitivity asked for.
    quint64 m_generation = 0;
    bool m_running = false;
    bool m_pending = false;

    QTimer* m_previewDelay = nullptr;
    Segments* m_tabs = nullptr;
    QStackedWidget* m_stack = nullptr;
    Segments* m_shapes = nullptr;
    QLineEdit* m_company = nullptr;
    QLabel* m_line2Label = nullptr;
    QLineEdit* m_line2 = nullptr;
    QLineEdit* m_center = nullptr;
    QCheckBox* m_date = nullptr;
    QList<QAbstractButton*> m_swatches;
    QSlider* m_wear = nullptr;
    StampDropZone* m_drop = nullptr;
    QWidget* m_keepRow = nullptr;
    QSlider* m_keep = nullptr;
    StampPreviewBox* m_box = nullptr;
    QToolButton* m_another = nullptr;
    QPushButton* m_save = nullptr;
};

// The sheet's preview: the stamp fitted on a square of paper, or a hint without one.
class StampPreviewBox : public QWidget {
    Q_OBJECT
public:
    explicit StampPreviewBox(QWidget* parent = nullptr);
    void setStamp(const QImage& image, const QString& hint);
    const QImage& image() const { return m_image; }
    const QString& hint() const { return m_hint; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
    QString m_hint;
};

// Where a photo or PDF of a stamp is dropped or chosen.
class StampDropZone : public QWidget {
    Q_OBJECT
public:
    explicit StampDropZone(QWidget* parent = nullptr);
    bool over() const { return m_over; }
    QPushButton* chooseButton() const { return m_choose; }

signals:
    void dropped(const QString& path);

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setOver(bool over);

    bool m_over = false;
    QLabel* m_icon = nullptr;
    QPushButton* m_choose = nullptr;
};

} // namespace parvel
