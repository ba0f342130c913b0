#pragma once

#include "document/SaveStatus.h"

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <QFrame>

namespace parvel {

class DocState;
class DocumentController;
class Settings;

// The save-status capsule of a document window: a dot in the status colour and a short text.
// A click opens a popover with the details and the save actions.
class SavePill : public QWidget {
    Q_OBJECT
public:
    SavePill(DocState& state, DocumentController& controller, Settings& settings,
             QWidget* parent = nullptr);
    ~SavePill() override;

    SavePillModel& model() { return m_model; }
    QString text() const { return m_model.label(); }
    QFrame* popover() const { return m_popover; }
    bool isOpen() const;
    void openPopover();
    void closePopover();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void statusChanged();
    void rebuildPopover();
    QString popoverKey() const;

    DocState& m_state;
    SavePillModel m_model;
    SaveStatus m_shownStatus = SaveStatus::saved;
    QColor m_color;
    QVariantAnimation m_fade;
    bool m_hover = false;
    QPointer<QFrame> m_popover;
    QString m_popoverKey;
};

} // namespace parvel
