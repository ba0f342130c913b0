#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;

namespace parvel {

class Settings;

// The sheet in which the person arranges the tool row: a working copy of the stored row that
// they reorder, trim and add to. Only Done stores it, for every window at once.
class CustomizeToolsSheet : public QDialog {
    Q_OBJECT
public:
    // Tools and quick buttons a row holds at most; separators don't count.
    static constexpr int maxItems = 18;

    explicit CustomizeToolsSheet(Settings& settings, QWidget* parent = nullptr);

    const QStringList& items() const { return m_items; }
    // Items other than separators.
    int count() const;
    bool isFull() const;
    // The tools, then the quick buttons, that the row doesn't hold yet.
    QStringList available() const;
    // Whether the add row of `id` takes a click now.
    bool canAdd(const QString& id) const;

    void add(const QString& id);
    void remove(int position);
    // Moves the items at `positions` to the offset, counted before the move.
    void move(const QList<int>& positions, int offset);
    void restoreDefaults();

    QString heading() const;
    QListWidget* rowList() const { return m_row; }
    QListWidget* addList() const { return m_add; }

    void done(int result) override;

private:
    void redraw();
    void takeDrop();

    Settings& m_settings;
    QStringList m_items;
    QLabel* m_heading = nullptr;
    QListWidget* m_row = nullptr;
    QListWidget* m_add = nullptr;
    bool m_redrawing = false;
};

} // namespace parvel
