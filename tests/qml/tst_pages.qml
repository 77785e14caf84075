import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import KVRTTest 1.0
import com.ovant.gui.passage 1.0
import "qrc:/qml/screens/ScreenText.js" as ScreenText

// The window and its pages, driven by a stand-in manager: what each screen shows and says in
// English and Greek, the registration page, pop-ups, screen saver, cursor and maintenance.
TestCase {
    id: test
    name: "Pages"
    when: windowShown

    StandInManager {
        id: manager
    }

    SignalSpy {
        id: busySpy
        signalName: "activeChanged"
    }

    property var window: null

    // An item of the window by object name, through the visual tree.
    function find(name, item) {
        item = item || window.contentItem.parent
        let found = item.objectName === name ? item : null
        for (let i = 0; !found && i < item.children.length; ++i)
            found = find(name, item.children[i])
        return found
    }

    function page(name) { return find("page_" + name).item }

    // The text a passenger sees on the gate page.
    function gateText(gate) {
        if (findChild(gate, "gateExit").visible)
            return findChild(gate, "exitMessage").message
        const busy = findChild(gate, "gateBusy").item
        return busy ? findChild(busy, "busyText").text : findChild(gate, "gateMessage").message
    }

    function init() {
        Object.assign(manager, { screen: "", message: "", deviceId: "", language: "en_US",
                                 isEntryGate: true, errorOccured: false, calls: [] })
        manager.setTransaction(manager.emptyTransaction())
        // A passage an earlier test left ends: every test starts at the prompt.
        manager.processFinished()
        manager.resetInitialScreen()
        window = Qt.createComponent("qrc:/qml/main.qml").createObject(test)
        // The pages not on screen are made in the background; here without waiting for a
        // working screen.
        tryVerify(() => find("page_EntryGate").status === Loader.Ready, 5000)
        window.makeAllPages()
        tryVerify(() => window.active && window.allPages
                  && window.screens.every(e => find("page_" + e.name).status === Loader.Ready), 5000)
    }

    function cleanup() {
        window.destroy()
        wait(0)
    }

    function test_startsBusyWithVersion() {
        compare([window.width, window.height, window.currentScreen], [1024, 600, "Busy"])
        const version = find("versionText")
        compare([version.text, version.x + version.width], ["v" + Qt.application.version, window.width - 10])
        tryCompare(find("headerLogo"), "status", Image.Ready) // asked for with the pages
        // The font is there already: the page does not load a second copy of it.
        verify(Qt.fontFamilies().indexOf("DejaVu Sans") >= 0)
        compare(String(findChild(window, "fontLoader").source), "")
    }

    // The pages wait for the first frame of the screen the terminal starts working on, all
    // but the gate page; one shown before then is made at once, and the rest follow.
    function test_pagesWaitForWorkingScreen() {
        const fresh = createTemporaryObject(Qt.createComponent("qrc:/qml/main.qml"), test,
                                            { pagesFallbackMsec: 60000 })
        const item = name => find(name, fresh.contentItem.parent)
        const made = name => item("page_" + name).status === Loader.Ready
        tryVerify(() => made("EntryGate"), 5000)
        compare([fresh.allPages, made("Settings"), String(item("headerLogo").source)], [false, false, ""])
        manager.screen = "OutOfService"
        verify(made("OutOfService"))
        tryVerify(() => fresh.allPages && fresh.screens.every(e => made(e.name)), 5000)
    }

    function test_screens_data() {
        return [{ tag: "InitPage", header: true }, { tag: "OutOfOrder", header: true },
                { tag: "OutOfService", header: true }, { tag: "Invalid", header: true },
                { tag: "ScreenSaver", header: false },
                { tag: "Settings", header: false, madeWhenShown: "settingsStack" },
                { tag: "Login", header: true, madeWhenShown: "keypad" }]
    }

    function test_screens(data) {
        // A page that starts over at every visit makes its content when first shown, then keeps it.
        if (data.madeWhenShown)
            compare(findChild(page(data.tag), data.madeWhenShown), null)
        manager.screen = data.tag
        compare(window.currentScreen, data.tag)
        compare(window.screens.map(e => e.name).filter(name => find("page_" + name).visible),
                data.none ? [] : [data.tag])
        compare([find("header").visible, find("versionText").visible], [data.header, true])
        if (data.madeWhenShown) {
            const content = findChild(page(data.tag), data.madeWhenShown)
            verify(content !== null)
            manager.screen = "InitPage"
            compare(findChild(page(data.tag), data.madeWhenShown), content)
        }
    }

    // What a screen says, in English and Greek, with the reason or refusal below it.
    function test_messages_data() {
        const reason = "#0005\nDisconnected from OBC", refusal = "The ticket has expired"
        return [
            { tag: "out of order, Greek", screen: "OutOfOrder", language: "el_GR", message: "Η συσκευή είναι προσωρινά εκτός λειτουργίας", detail: reason },
            { tag: "out of service, Greek", screen: "OutOfService", language: "el_GR", message: "Η συσκευή είναι προσωρινά εκτός υπηρεσίας \n Παρακαλώ περιμένετε για βοήθεια" },
            { tag: "refused, Greek", screen: "Invalid", language: "el_GR", message: "Η επικύρωση απέτυχε", detail: refusal }
        ]
    }

    function test_messages(data) {
        const refused = manager.emptyTransaction()
        refused.denyReason = "The ticket has expired"
        manager.setTransaction(refused)
        manager.message = "#0005\nDisconnected from OBC"
        manager.language = data.language
        manager.screen = data.screen
        compare(page(data.screen).message, data.message)
        if (data.detail)
            compare(page(data.screen).detail, data.detail)
        // The icon is drawn while the page is shown only.
        const icon = findChild(page(data.screen), "messageIcon")
        tryCompare(icon, "status", Image.Ready)
        manager.screen = "InitPage"
        compare(icon.status, Image.Null)
    }

    function test_gateTexts_data() {
        const en = ["Front License Plate", "Rear License Plate"], el = ["Μπροστινή Πινακίδα Οχήματος", "Πίσω Πινακίδα Οχήματος"]
        return [
            { tag: "entry", entry: true, language: "en_US", initial: "Press button for entry", final: "Please collect your card", plates: en },
            { tag: "exit", entry: false, language: "en_US", initial: "Please insert your card", final: "Have a nice trip", plates: en },
            { tag: "entry, Greek", entry: true, language: "el_GR", initial: "Πατήστε το κουμπί για είσοδο", final: "Παρακαλώ παραλάβετε την κάρτα σας", plates: el },
            { tag: "exit, Greek", entry: false, language: "el_GR", initial: "Παρακαλώ εισάγετε την κάρτα σας", final: "Καλό ταξίδι", plates: el }
        ]
    }

    // Set after the page is up: the page follows the kind of gate and the language live.
    function test_gateTexts(data) {
        manager.resetInitialScreen()
        const gate = page("EntryGate")
        manager.isEntryGate = data.entry
        manager.language = data.language
        compare(gateText(gate), data.initial)
        // A passage that starts and ends in one go shows its end only, a moment later.
        busySpy.target = findChild(gate, "gateBusy")
        busySpy.clear()
        manager.processStarted()
        manager.processFinished()
        compare(gate.phase, GatePassage.Initial)
        tryCompare(gate, "phase", GatePassage.Final)
        compare([gateText(gate), busySpy.count], [data.final, 0])
        compare([findChild(gate, "frontPlate").caption, findChild(gate, "rearPlate").caption], data.plates)
    }

    function test_gateError() {
        manager.resetInitialScreen()
        const gate = page("EntryGate")
        manager.processFinished() // no passage: ignored
        compare(gate.phase, GatePassage.Initial)
        // A failure shows the manager's text, translated; hidden, the page keeps its state.
        manager.processStarted()
        tryVerify(() => findChild(gate, "gateBusy").item
                  && findChild(findChild(gate, "gateBusy").item, "busyIndicator").running)
        manager.errorOccured = true
        manager.errorMessageScreen = "Please try again"
        manager.processFinished()
        manager.language = "el_GR"
        tryCompare(gate, "phase", GatePassage.Error)
        compare(gateText(gate), "Παρακαλώ δοκιμάστε πάλι")
        manager.screen = "OutOfOrder"
        compare(gate.phase, GatePassage.Error)
    }

    function test_serialNumber_data() {
        return ["K12345678", "C00000001", "", "KC1234567", "K1234,678", "K1234567", "K123456789",
                "A12345678", "k12345678", "K12345678 ", "K١٢٣٤٥٦٧٨"].map(
                    (text, i) => ({ tag: "'" + text + "'", text: text, valid: i < 2 }))
    }

    function test_serialNumber(data) {
        const initPage = page("InitPage")
        findChild(initPage, "serialField").text = data.text
        compare(findChild(initPage, "saveButton").enabled, data.valid)
        compare(findChild(initPage, "serialHint").opacity, data.valid ? 0 : 1)
    }

    function test_registration() {
        manager.screen = "InitPage"
        const initPage = page("InitPage"), field = findChild(initPage, "serialField")
        const keyboard = findChild(initPage, "keyboard")
        const key = name => findChild(keyboard, "key_" + name)
        manager.deviceId = "C87654321"
        compare([field.text, field.placeholderText], ["C87654321", "K00000000"])
        // The built-in keyboard slides in at the bottom; the field takes upper case.
        mouseClick(field)
        tryCompare(keyboard, "y", initPage.height - keyboard.height)
        field.text = ""
        for (const name of ["k", "1", "2", "3", "4", "5", "6", "7", "9", "backspace", "8"])
            mouseClick(key(name))
        compare(field.text, "K12345678")
        // Enter confirms like SAVE and puts the keyboard away; "Yes" saves.
        mouseClick(key("enter"))
        const dialog = findChild(initPage, "confirmation")
        tryCompare(dialog, "opened", true)
        compare(dialog.text, "Please confirm the serial number\n\nK12345678")
        tryCompare(keyboard, "active", false)
        mouseClick(findChild(dialog.contentItem, "popupYes"))
        tryCompare(dialog, "visible", false)
        compare(manager.calls, ["save K12345678"])
    }

    function test_errorPopupAndMaintenance() {
        manager.reportError("Permission denied")
        const popup = findChild(window, "errorPopup")
        tryCompare(popup, "opened", true)
        compare(popup.text, "Permission denied")
        mouseClick(window.contentItem, 512, 300)
        tryCompare(popup, "visible", false)
        // A tap on the clock is nothing; holding it asks for maintenance.
        const clock = find("headerClock")
        verify(/^\d\d-\d\d-\d{4} \d\d:\d\d$/.test(clock.dateText + " " + clock.timeText))
        mouseClick(clock)
        mousePress(clock)
        tryCompare(manager, "calls", ["setMaintenanceScreen"], 5000)
        mouseRelease(clock)
    }

    // The settings' menu and popups are made when first opened, and work as before.
    function test_settingsShutdown() {
        manager.screen = "Settings"
        const settings = page("Settings")
        mouseClick(findChild(settings, "settingsMenuButton"))
        const menu = findChild(settings, "settingsMenuPopup")
        tryCompare(menu, "opened", true)
        mouseClick(menu.itemAt(3)) // "Shutdown"
        const dialog = findChild(settings, "settingsConfirmation")
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog.contentItem, "popupYes"))
        compare(manager.calls, ["shutdownRequest"])
        tryCompare(findChild(settings, "settingsWait"), "opened", true)
    }

    // A quick second tap is a second click: on the shared button; on the PIN keypad once only;
    // and none on a dialog's answer, which closed at the first.
    function test_doubleTap_data() {
        return [{ tag: "button", clicks: 2 }, { tag: "PIN key", screen: "Login", clicks: "11" },
                { tag: "dialog answer", dialog: true, clicks: 1 }]
    }

    function test_doubleTap(data) {
        let button, dialog = null, clicks = 0
        const make = file => createTemporaryObject(Qt.createComponent("qrc:/qml/controls/" + file), window.contentItem)
        if (data.screen) {
            manager.screen = data.screen
            button = findChild(page(data.screen), "pinKey_0")
        } else if (data.dialog) {
            dialog = Object.assign(make("CustomPopup.qml"), { isDialog: true })
            dialog.buttonYesPressed.connect(() => ++clicks)
            dialog.open()
            tryCompare(dialog, "opened", true)
            button = findChild(dialog.contentItem, "popupYes")
        } else {
            button = Object.assign(make("CustomButton.qml"), { width: 100, height: 40 })
            button.clicked.connect(() => ++clicks)
        }
        mouseDoubleClickSequence(button)
        compare(data.screen ? page(data.screen).pin : clicks, data.clicks)
        if (dialog) // destroyed while it closes, a popup leaks inside Qt
            tryCompare(dialog, "visible", false)
    }

    function test_screenSaverAndCursor() {
        manager.screen = "ScreenSaver"
        const saver = page("ScreenSaver")
        manager.screenSaverBg = "navy"
        verify(Qt.colorEqual(saver.color, "navy"))
        compare(String(findChild(saver, "screenSaverImage").icon), "qrc:/qml/images/Icons/pelmo-logo-top-gr.svg")
        // The logo is drawn at the size it is shown at, not several times larger.
        const logo = findChild(saver, "iconImage")
        tryCompare(logo, "status", Image.Ready)
        verify(logo.implicitWidth <= 300 && logo.implicitHeight <= 300, logo.implicitWidth + "x" + logo.implicitHeight)
        // Shown in its own colours, it needs no overlay; tinted, it is drawn through one.
        const tint = findChild(saver, "iconTint")
        compare(tint.item, null)
        findChild(saver, "screenSaverImage").iconColor = "red"
        tryVerify(() => tint.item !== null && Qt.colorEqual(tint.item.color, "red"))
        compare([tint.item.source, logo.status, logo.visible], [logo, Image.Ready, false])
        compare(saver.imageUrl("/opt/ovant/saver.png"), "file:///opt/ovant/saver.png")
        const area = find("cursorArea")
        verify(!area.enabled)
        compare(area.cursorShape, Qt.ArrowCursor)
        manager.showCursor = false
        compare(area.cursorShape, Qt.BlankCursor)
    }

    Component {
        id: secrets

        Column {
            property alias edited: edited
            TextField { text: "mqtt://bus:s3cret@obu:1883" }
            TextField { echoMode: TextInput.Password; text: "s3cret" }
            TextField { id: edited; echoMode: TextInput.PasswordEchoOnEdit; text: "s3cret" }
            Text { text: "bus:s3cret@obu" }
        }
    }

    // The screen dump (in the log, so in syslog) never shows a password: in a password field,
    // also while it is edited, or in an address.
    function test_screenTextMasksPasswords() {
        const item = createTemporaryObject(secrets, null) // the test case itself is hidden
        let line = ScreenText.line("Secrets", item, null)
        verify(line.indexOf("mqtt://bus:******@obu:1883") >= 0 && line.indexOf("\u25CF") >= 0, line)
        item.edited.forceActiveFocus()
        line += ScreenText.line("Secrets", item, null)
        verify(line.indexOf("s3cret") < 0, line)
    }
}
