/*
 * Checks that the process-wide registry finds live document states by id and lists them in
 * registration order without owning them. It keeps a box for each registered state. A destroyed
 * state vanishes from lookups and from the list at once, while its box stays until a later
 * registration clears it.
 */
#include "DocStateFixture.h"

#include "document/DocRegistry.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

TEST(DocRegistry, KeepsLiveStatesInRegistrationOrderWithoutKeepingThemAlive)
{
    auto a = std::make_unique<DocState>(numberedFile(1));
    auto b = std::make_unique<DocState>(numberedFile(1));
    auto c = std::make_unique<DocState>(numberedFile(1));
    DocRegistry::registerState(a.get());
    DocRegistry::registerState(b.get());
    DocRegistry::registerState(c.get());
    EXPECT_EQ(DocRegistry::boxes(), (QList<DocState*>{a.get(), b.get(), c.get()}));

    // Registering again moves the state to the end, once.
    DocRegistry::registerState(a.get());
    EXPECT_EQ(DocRegistry::boxes(), (QList<DocState*>{b.get(), c.get(), a.get()}));
    EXPECT_EQ(DocRegistry::boxCount(), 3);

    EXPECT_EQ(DocRegistry::lookup(b->docID()), b.get());
    EXPECT_EQ(DocRegistry::lookup(QString()), nullptr);
    EXPECT_EQ(DocRegistry::lookup(QStringLiteral("00000000-0000-0000-0000-000000000000")), nullptr);

    // A closed window's state is gone at once; its box goes with the next registration.
    const QString closed = b->docID();
    // The id was copied first, because the state cannot be asked for it any more.
    b.reset();
    EXPECT_EQ(DocRegistry::lookup(closed), nullptr);
    EXPECT_EQ(DocRegistry::boxes(), (QList<DocState*>{c.get(), a.get()}));
    EXPECT_EQ(DocRegistry::boxCount(), 3);
    // Registering c clears the empty box of b and moves c behind a, so two boxes remain.
    DocRegistry::registerState(c.get());
    EXPECT_EQ(DocRegistry::boxCount(), 2);
    EXPECT_EQ(DocRegistry::boxes(), (QList<DocState*>{a.get(), c.get()}));
}
