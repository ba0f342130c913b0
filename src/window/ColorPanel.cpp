#include "window/ColorPanel.h"

#include <QColorDialog>

namespace parvel {

ColorPanel& ColorPanel::shared()
{
    // Made on first use and kept for the life of the process, like its panel.
    static ColorPanel* panel = new ColorPanel;
    return *panel;
}

QColorDialog* ColorPanel::ensurePanel()
{
    if (!m_panel) {
        m_panel = new QColorDialog;
        m_panel->setWindowTitle(tr("Colours"));
        // Our own dialog, so every change is reported while the person picks.
        m_panel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
        m_panel->setModal(false);
        connect(m_panel, &QColorDialog::currentColorChanged, this, &ColorPanel::changed);
    }
    return m_panel;
}

void ColorPanel::open(const QColor& color, Pick pick)
{
    ColorPanel& self = shared();
    self.m_pick = std::move(pick);
    QColorDialog* panel = self.ensurePanel();
    panel->setOption(QColorDialog::ShowAlphaChannel, false);
    // Showing the opener's colour is not a pick.
    self.m_settingColor = true;
    panel->setCurrentColor(color.isValid() ? color : QColor(Qt::black));
    self.m_settingColor = false;
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void ColorPanel::changed(const QColor& color)
{
    if (m_settingColor || !m_pick)
        return;
    m_pick(color);
}

} // namespace parvel
