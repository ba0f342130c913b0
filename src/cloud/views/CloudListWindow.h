#pragma once

#include "platform/Palette.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSize>

#include <qcoro/qcorotask.h>

#include <optional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace parvel {

// The sheet that lists the signed-in person's records kept by the service: a title with the
// window's own controls and Refresh, a scrolling column with the error line, the loading bar,
// the empty text and the rows, and Done. It loads once as it opens, and again on Refresh.
class CloudListWindow : public QDialog {
    Q_OBJECT
public:
    const std::optional<QString>& error() const { return m_error; }

    virtual QCoro::Task<void> load() = 0;

    // What shows, for tests and the keyboard.
    QLabel* errorLabel() const { return m_errorLabel; }
    QLabel* emptyLabel() const { return m_empty; }
    bool loadingShown() const;

protected:
    struct Frame {
        QString title;
        QSize size;
        int rowSpacing = 10;
        DynamicColor refreshColor = Palette::ink;
        // Rows of a fixed width keep their layout when the list grows past the window.
        bool scrollBarAlwaysOn = false;
    };
    CloudListWindow(const Frame& frame, QWidget* parent);

    void showEvent(QShowEvent* event) override;

    // Controls of the window's own, between the title and Refresh.
    void addHeaderControl(QWidget* control);

    // A listing's answer: a list replaces the records; a failure keeps the ones shown under its
    // message, or gives an empty list where there were none, so that the loading bar ends.
    template <typename T>
    void takeListing(std::optional<QList<T>>& items, std::optional<QList<T>>&& listed,
                     const QString& failure)
    {
        if (listed) {
            items = std::move(listed);
            m_error.reset();
        } else {
            m_error = failure;
            if (!items)
                items = QList<T>();
        }
    }
    void setError(const QString& error) { m_error = error; }

    // Shows the error line, and the loading bar until there is a list (`listed`), or the empty
    // text when the list shows no rows.
    void showState(bool listed, bool noRows);

    // The rows' parent.
    QWidget* body() const;
    // Shows `rows` in order below the empty text; rows shown before and not among them go.
    void showRows(const QList<QWidget*>& rows);
    QList<QWidget*> shownRows() const;

private:
    std::optional<QString> m_error;
    bool m_loadedOnShow = false;

    QHBoxLayout* m_header = nullptr;
    QToolButton* m_refresh = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_empty = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<QPointer<QWidget>> m_rows;
};

} // namespace parvel
