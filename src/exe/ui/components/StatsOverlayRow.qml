import QtQuick
import QtQuick.Layouts
import Quillomare

// The statistics readout of extended displays, on this computer and on the one it
// extends to.
ColumnLayout {
    id: block
    required property MainWindowModel mw
    spacing: 4
    SettingRow {
        label: "Show stats on extended displays"
        SettingSwitch {
            objectName: "extend_stats_overlay_switch"
            Accessible.name: "Show stats on extended displays"
            checked: block.mw.extend_stats_overlay
            onToggled: {
                block.mw.extend_stats_overlay = checked
                block.mw.save_settings()
            }
        }
    }
    SettingNote {
        objectName: "stats_overlay_note"
        text: "The corner readout on an extended display (fps · Mbps · frames dropped). Turning it off hides it on "
              + "displays this computer shows — and on your extra display when you extend to another computer. Esc "
              + "exits either way."
    }
}
