// The request sheet's form rules: who may be sent to, and the done texts.
#include "signrequests/RequestSignForm.h"

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Builds a form with exactly the given rows, in order, with names and addresses untrimmed, so that
// the form's own trimming is what gets tested.
RequestSignForm formOf(std::initializer_list<std::pair<const char*, const char*>> people)
{
    RequestSignForm form;
    // A new form already holds one row, which would otherwise stand before the given people.
    form.people.clear();
    for (const auto& [name, email] : people) {
        SignPerson person;
        person.name = QString::fromUtf8(name);
        person.email = QString::fromUtf8(email);
        form.people.push_back(person);
    }
    return form;
}

// An address passes with one @, something before it, and a domain whose last dot has text before
// it and at least two ASCII letters after it. Blanks around it are dropped, but white space,
// commas and semicolons inside it are refused.
TEST(RequestSignForm, AddressCheck)
{
    struct Case {
        const char* email;
        bool valid;
    };
    const Case cases[] = {
        {"ann@example.com", true},
        {"  ann@example.co\t", true},
        {"a.b+c@mail.example.org", true},
        {"ann@example.c", false},
        {"ann@example.", false},
        {"ann@.com", false},
        {"@example.com", false},
        {"ann@@example.com", false},
        {"ann@example.c0m", false},
        {"ann,bob@example.com", false},
        {"ann@example.com;", false},
        {"an n@example.com", false},
        {"ann@exa\u00A0mple.com", false},  // no-break space
        {"ann@exa\u2028mple.com", false},  // line separator
        {"ann@exa\u0085mple.com", false},  // next line: Unicode white space too
        {"ann@example.\u00E9t", false},    // letters after the dot are ASCII only
        {"j\u00F6rg@b\u00FCcher.de", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RequestSignForm::validEmail(QString::fromUtf8(c.email)), c.valid) << c.email;
}

// Sending needs at least one person, a name that isn't blank, whole addresses and no address
// twice.
TEST(RequestSignForm, CanSendAndDuplicates)
{
    EXPECT_TRUE(formOf({{"Ann", "ann@example.com"}, {"Bob", "bob@example.com"}}).canSend());
    // Case and surrounding blanks don't make two addresses different.
    const RequestSignForm same = formOf({{"Ann", "ANN@Example.com"}, {"Bob", "  ann@example.com "}});
    EXPECT_TRUE(same.hasDuplicateEmails());
    EXPECT_FALSE(same.canSend());
    // Two rows both still blank count as the same address.
    EXPECT_TRUE(formOf({{"", ""}, {"", ""}}).hasDuplicateEmails());
    EXPECT_FALSE(formOf({{"", ""}}).hasDuplicateEmails());
    EXPECT_FALSE(formOf({{" \t ", "ann@example.com"}}).canSend());
    EXPECT_FALSE(formOf({{"Ann", "ann@example.c"}}).canSend());
    // What keeps Send off is named: the first address typed that isn't whole, never an empty one.
    EXPECT_EQ(formOf({{"Ann", ""}, {"Bob", " a@b.c "}, {"Cy", "c@d"}}).unfinishedEmail(),
              std::optional<QString>("a@b.c"));
    // The blank address is passed over, so there is nothing to name.
    EXPECT_EQ(formOf({{"Ann", "ann@example.com"}, {"Bob", ""}}).unfinishedEmail(), std::nullopt);
    RequestSignForm none = formOf({});
    EXPECT_FALSE(none.canSend());
}

// The form itself keeps its row count between 1 and 20, whatever the caller asks for.
TEST(RequestSignForm, RowsTwentyAtMostAndAtLeastOne)
{
    RequestSignForm form;
    ASSERT_EQ(form.people.size(), 1);
    // Removing the only row still leaves one.
    form.removePerson(form.people.first().id);
    EXPECT_EQ(form.people.size(), 1);
    // The loop ends when canAddPerson() turns false, which the count below puts at 20 rows. One
    // more addPerson() then changes nothing.
    while (form.canAddPerson())
        form.addPerson();
    EXPECT_EQ(form.people.size(), 20);
    form.addPerson();
    EXPECT_EQ(form.people.size(), 20);
    form.removePerson(form.people.at(3).id);
    EXPECT_EQ(form.people.size(), 19);
    EXPECT_TRUE(form.canAddPerson());

    // Rows are followed by id, since their positions change with each move.
    const QUuid first = form.people.at(0).id;
    const QUuid second = form.people.at(1).id;
    // The second argument is an offset: -1 at the top has no effect, and 1 swaps the row with the
    // one below.
    form.movePerson(first, -1);
    EXPECT_EQ(form.people.at(0).id, first);
    form.movePerson(first, 1);
    EXPECT_EQ(form.people.at(0).id, second);
    EXPECT_EQ(form.people.at(1).id, first);
}

// The ordered flag stays set when the second person goes, but effectiveOrdered() also looks at the
// number of rows and turns false.
TEST(RequestSignForm, LonePersonNeverOrdered)
{
    RequestSignForm form = formOf({{"Ann", "ann@example.com"}, {"Bob", "bob@example.com"}});
    form.ordered = true;
    EXPECT_TRUE(form.effectiveOrdered());
    form.removePerson(form.people.at(1).id);
    EXPECT_FALSE(form.effectiveOrdered());
    // A message of nothing but white space is sent as an empty one.
    form.message = QStringLiteral(" \n\t ");
    EXPECT_EQ(form.sentMessage(), QString());
}

TEST(RequestSignForm, DoneTexts)
{
    EXPECT_EQ(RequestSignForm::doneTitle(1), QStringLiteral("Sent to 1 person"));
    EXPECT_EQ(RequestSignForm::doneTitle(3), QStringLiteral("Sent to 3 people"));
    const QString unordered = QStringLiteral("Each one gets an email with a link to sign. You'll "
                                             "get the signed PDF by email when everyone has signed.");
    // A single recipient gets the unordered text even when the ordered flag is true, as there is
    // nobody to come second.
    EXPECT_EQ(RequestSignForm::doneText(true, 1), unordered);
    EXPECT_EQ(RequestSignForm::doneText(false, 3), unordered);
    EXPECT_TRUE(RequestSignForm::doneText(true, 2).startsWith(
        QStringLiteral("The first person has the email.")));
}

} // namespace
} // namespace parvel
