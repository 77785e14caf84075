.pragma library

// What a page shows, as one log line: its name (untranslated), the texts of its visible
// items in the order of the item tree, then those of the open popups (the overlay). The
// log goes to syslog: a password field gives one dot per character, never its text (also
// while it is edited), and a password inside a URL ("scheme://user:password@host", or
// "user:password@host" as typed) is masked. A look at the screen from the log.
function line(name, page, overlay) {
    return "[QML] Screen text (" + name + ") : " + shown(page).concat(shown(overlay)).join(" | ")
}

function shown(item) {
    if (!item || !item.visible || item.opacity === 0)
        return []
    let texts = []
    const text = item.echoMode > 0 ? hidden(item) : item.text
    if (typeof text === "string" && text !== "")
        texts.push(masked(text).replace(/\n/g, " / "))
    for (let i = 0; i < item.children.length; ++i)
        texts = texts.concat(shown(item.children[i]))
    return texts
}

// The dots of a password field; nothing for a field that shows nothing.
function hidden(field) {
    if (field.echoMode === 1 || typeof field.length !== "number")
        return ""
    return (field.passwordCharacter || "\u25CF").repeat(field.length)
}

// The password runs to the last "@" before a blank or a quote: more rather than less.
function masked(text) {
    return text.replace(/((?:^|[\s"])(?:[A-Za-z][A-Za-z0-9+.\-]*:\/\/)?[^\s\/"@:]*:)[^\s"]+@/g,
                        "$1******@")
}
