#include "platform/PlainToolTip.h"

#include <gtest/gtest.h>

#include <QTextDocument>

using namespace parvel;

// A name that looks like markup, or holds an ampersand, reads back as written: the tooltip is
// always taken as rich text, with the name escaped inside it.
TEST(PlainToolTip, ShowsNamesThatLookLikeMarkupAsWritten)
{
    for (const QString& name : {QStringLiteral("<b>draft</b>.pdf"), QStringLiteral("Q&A form.pdf"),
                               QStringLiteral("~/Documents/<i>x"), QStringLiteral("plain.pdf")}) {
        const QString tip = plainToolTip(name);
        EXPECT_TRUE(Qt::mightBeRichText(tip)) << name.toStdString();
        QTextDocument shown;
        shown.setHtml(tip);
        EXPECT_EQ(shown.toPlainText(), name);
    }
    EXPECT_TRUE(plainToolTip(QString()).isEmpty()); // no tooltip stays no tooltip
}
