#include "system/AppHooks.h"
#include "platform/GlobalHotKey.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace parvel;

namespace {

constexpr std::uint16_t ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// Another program on the same display: whether it can take Ctrl+Alt+P shows whether we hold it.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        for (int i = 0; i < count * reply->keysyms_per_keycode && !m_keycode; ++i) {
            if (syms[i] == 0x70) // "p"
                m_keycode = xcb_keycode_t(setup->min_keycode + i / reply->keysyms_per_keycode);
        }
        std::free(reply);
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    // Tries the grab (without locks) and keeps it when it succeeds.
    bool grab()
    {
        const auto cookie = xcb_grab_key_checked(m_connection, 1, m_root, ctrlAlt, m_keycode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
        std::free(error);
        return error == nullptr;
    }
    void ungrab()
    {
        xcb_ungrab_key(m_connection, m_keycode, m_root, ctrlAlt);
        xcb_flush(m_connection);
    }
    // A window of this program's own, mapped and given the keyboard focus: it is in front now.
    void comeToFront()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, window);
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }
    bool receivedPress()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
            std::free(event);
            if (press)
                return true;
        }
        return false;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_keycode = 0;
};

void press(const QString& keys)
{
    ASSERT_EQ(test::runTool(PARVEL_XDOTOOL, {"key", keys}), 0);
}

class GlobalHotKeyOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (runs under xvfb-run from ctest)";
        m_settings = std::make_unique<Settings>(test::homeDir() + "/hotkey.conf");
        m_settings->remove("globalHotKey");
        newTabs = 0;
    }
    void TearDown() override
    {
        if (m_settings) {
            m_settings->setValue("globalHotKey", false);
            register_();
        }
    }
    void register_()
    {
        AppHooks::registerGlobalHotKey(*m_settings, [] { ++newTabs; });
    }

    std::unique_ptr<Settings> m_settings;
    static inline int newTabs = 0;
};

// Registered twice it is held once: one press, one new tab; and with Caps Lock or Num Lock on
// it is still ours. Switched off, it is nobody's: another program can take it and gets it.
TEST_F(GlobalHotKeyOnX, TwoRegistrationsHoldOneGrabAndOffHoldsNone)
{
    ASSERT_TRUE(GlobalHotKey::isAvailable());
    register_();
    register_();
    EXPECT_TRUE(GlobalHotKey::shared().isRegistered());
    OtherClient other;
    EXPECT_FALSE(other.grab());

    press("ctrl+alt+p");
    EXPECT_TRUE(QTest::qWaitFor([&] { return newTabs == 1; }));
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        press(lock);
        press("ctrl+alt+p");
        press(lock);
        EXPECT_TRUE(QTest::qWaitFor([&] { return newTabs == 2; }));
        newTabs = 1;
    }
    // No stray second grab answers a later press.
    press("ctrl+alt+p");
    EXPECT_TRUE(QTest::qWaitFor([&] { return newTabs == 2; }));
    QApplication::processEvents();
    EXPECT_EQ(newTabs, 2);

    m_settings->setValue("globalHotKey", false);
    register_();
    EXPECT_FALSE(GlobalHotKey::shared().isRegistered());
    ASSERT_TRUE(other.grab());
    press("ctrl+alt+p");
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.receivedPress(); }));
    other.ungrab();
    EXPECT_EQ(newTabs, 2);
}

// While one of our windows is active the key is the window's own shortcut (Start Presentation
// in a document window), not a new tab.
TEST_F(GlobalHotKeyOnX, WhileOurWindowIsActiveTheKeyIsTheWindowsShortcut)
{
    register_();
    QWidget window;
    window.resize(300, 200);
    auto* present = new QAction(QStringLiteral("Start Presentation"), &window);
    present->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
    window.addAction(present);
    int presented = 0;
    QObject::connect(present, &QAction::triggered, [&] { ++presented; });
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));

    press("ctrl+alt+p");
    EXPECT_TRUE(QTest::qWaitFor([&] { return presented == 1; }));
    EXPECT_EQ(newTabs, 0);

    // Another program in front: the key opens a new tab.
    OtherClient other;
    other.comeToFront();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
    press("ctrl+alt+p");
    EXPECT_TRUE(QTest::qWaitFor([&] { return newTabs == 1; }));
    EXPECT_EQ(presented, 1);
}

} // namespace
