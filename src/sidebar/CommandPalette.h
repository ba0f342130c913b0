#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace parvel {

class DocState;
class PaletteRow;

// The floating panel in which the person types what they want to do in a document window: a
// tool, an action, "page 12" or a question for the assistant. It filters the command table
// with the typed words and runs the highlighted row on Return, or a clicked row.
class CommandPalette : public QWidget {
    Q_OBJECT
public:
    struct Cmd {
        QString id;
        QString title;
        QString symbol;
        QString keys; // a hint only; the palette binds no key
        std::function<void()> run;
    };

    // What the palette needs from the program around it. Rows that are also menu items follow
    // the menus' rule of whether their feature is in the program, so that a row and its item
    // come and go together; `perform` carries out the rows whose work the application does
    // (settings, closed tabs, templates, the original, screenshots, signature lines).
    struct Hooks {
        // None: the id names no menu item, and the palette decides by itself.
        std::function<std::optional<bool>(const QString& id)> available;
        std::function<void(const QString& id, DocState& state)> perform;
    };
    static void setHooks(Hooks hooks);

    static constexpr int panelWidth = 560;
    static constexpr int listHeight = 360;
    // How long after the palette has gone the chosen row runs, so that the row's own panels
    // come up over the window and not over the closing palette.
    static constexpr int runDelayMs = 150;

    CommandPalette(DocState& state, std::function<void()> close, QWidget* parent = nullptr);

    // The command table for the state: tools, quick buttons, then the document actions, each
    // row left out while its feature is not in the program.
    static QList<Cmd> commands(DocState& state);
    // The rows for a query, as the list shows them.
    static QList<Cmd> results(DocState& state, const QString& query);
    // The page a query names (1-based), when it names one the document has.
    static std::optional<int> pageInQuery(const QString& lowered, int pageCount);

    QString query() const;
    void setQuery(const QString& text);
    int index() const { return m_index; }
    const QList<Cmd>& shownRows() const { return m_rows; }
    // Closes the palette and runs the row once it has gone; nothing without a row.
    void run(const std::optional<Cmd>& row);

    QSize sizeHint() const override;

    // Installs the maker of this view as the window's command palette.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void setIndex(int index);
    void runHighlighted();

    QPointer<DocState> m_state;
    std::function<void()> m_close;
    QLineEdit* m_field = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_list = nullptr;
    QList<Cmd> m_rows;
    QList<PaletteRow*> m_rowViews;
    int m_index = 0;
};

} // namespace parvel
