#pragma once

#include "cloud/ToolCatalogue.h"
#include "engine/Runner.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLineEdit;
class QScrollArea;

namespace parvel {

class DocState;
class Settings;

// The window's Tools mode: the catalogue as cards, the person's favourites, recent and most
// used tools first, then a section per family; a search field narrows the list. Every list is
// worked out again from the catalogue and the stored lists each time the page is drawn.
class ToolsPage : public QWidget {
    Q_OBJECT
public:
    struct Section {
        QString key; // "favourites", "recent", "mostUsed" or a family key
        QString title;
        bool large = false;
        std::vector<Tool> tools;
    };

    ToolsPage(DocState& state, Settings& settings, QWidget* parent = nullptr);

    // The popular order: a tool's rank is its slug's position, 999 when absent.
    static const QStringList& popular();
    static int popularRank(const Tool& tool);
    // The family keys in the order of their sections.
    static const QStringList& familyOrder();

    // The catalogue narrowed by a query, in catalogue order: the shown name, else the shown
    // description, holds the trimmed, lower-cased query.
    static std::vector<Tool> filtered(const std::vector<Tool>& tools, const QString& query,
                                      const QStringList& languages);
    // The first 12 catalogue tools of the popular order.
    static std::vector<Tool> mostUsed(const std::vector<Tool>& tools);
    // Whether `a` goes before `b` in a family section: popular order, then shown name.
    static bool popularLess(const Tool& a, const Tool& b, const QStringList& languages);
    // The sections shown for a query: only the family sections while searching.
    static std::vector<Section> sections(const std::vector<Tool>& tools, const QString& query,
                                         const QStringList& favourites, const QStringList& recent,
                                         const QStringList& languages);

    // What a search that finds no tool says, and how to find more.
    static QString noMatchText(const QString& query);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    // The sections as last drawn; empty while the catalogue loads or failed.
    const std::vector<Section>& shownSections() const { return m_sections; }
    QLineEdit* searchField() const { return m_search; }

    // A click on a card: note the tool as recent, then open it, directly or in the tools sheet.
    void open(const Tool& tool);
    // The card menu's item.
    void toggleFavourite(const Tool& tool);
    bool isFavourite(const QString& slug) const;
    // Draws the page again from the catalogue as it is now.
    void redraw();
    // The past runs the page lists, newest first (none while searching).
    const std::vector<RunRecord>& shownRuns() const { return m_runs; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSection(const Section& section, QWidget* parent);
    QWidget* makeCard(const Tool& tool, bool large, QWidget* parent);

    QPointer<DocState> m_state;
    Settings& m_settings;
    QString m_query;
    std::vector<Section> m_sections;
    std::vector<RunRecord> m_runs;
    QByteArray m_history; // the stored history the page last drew
    QLineEdit* m_search = nullptr;
    QScrollArea* m_scroll = nullptr;
};

} // namespace parvel
