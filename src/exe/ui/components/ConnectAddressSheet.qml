import QtQuick
import Quillomare

// The connect-by-address form under the device list, its lines aligned to the start.
ConnectAddressForm {
    required property MainWindowModel mw
    align_start: true
    own_addresses: mw.own_addresses
    address_status: mw.address_status_state
    address_status_text: mw.address_status_text
    onConnect_address: address => mw.connect_address(address)
}
