import { type HelpLanguage, lead, list, para, points } from './markup';

export const help_en: HelpLanguage = {
  base: {
    controls_title: 'Controls',
    privacy_title: 'Privacy',
    controls: [
      list('Touch Modes &amp; Gestures', [
        lead('Trackpad mode (default):', 'move one finger to move the cursor, tap to left-click, double-tap to drag. Two fingers scroll, a two-finger tap right-clicks, and a one-finger long press (400 ms) right-clicks.'),
        lead('Direct touch mode:', 'a tap clicks exactly where your finger is. Small tremors are ignored and a drag starts only after a short delay, so taps stay precise.'),
        lead('Gestures for a Mac host:', points(
          'Three-finger tap: opens Mission Control.',
          'Three-finger swipe left or right: switches between spaces or full-screen apps.',
          'Gestures answer with a short vibration.',
        )),
      ]),
      para('Virtual Keyboard', 'Once connected, the keyboard button of the dial raises your device\'s own keyboard: type in any language and send key combinations.'),
      list('Secure Connection &amp; Unattended Password', [
        lead('No random PIN:', 'the random access PIN is no longer used. The static access password is the only key that admits a remote session.'),
        lead('Encrypted storage:', 'the system\'s secure store keeps the password encrypted and never shows it in clear.'),
        lead('Show/Hide and Delete:', 'Show/Hide toggles the visibility of the password field; Delete removes the stored password, which ends all unattended access.'),
      ]),
      list('Connection Settings (Dashboard)', [
        lead('Logs:', 'opens the remote host\'s diagnostic log and the network diagnostics.'),
        lead('Quality:', 'switches between presets:' + points(
          'Fluid: up to 120 fps where supported, YUV 4:2:0, 6 Mbps, lowest latency.',
          'Retina: 60 fps, YUV 4:4:4, 18 Mbps, sharp text.',
          'Auto: chosen from the measured RTT and packet loss.',
        )),
      ]),
      list('Floating Control Dial Actions', [
        lead('Display mode:', 'fit to the screen, the stream\'s own size, or fill.'),
        lead('Audio:', 'lossless audio is on by default; mute and unmute here.'),
        lead('Monitor:', 'cycles through the host\'s displays.'),
        lead('Mode:', 'switches between trackpad and direct touch.'),
        lead('Shortcuts:', 'sends Ctrl-Alt-Del, Win, Alt-Tab or Ctrl-Esc.'),
      ]),
    ].join(''),
    privacy: [
      para('Privacy Compliance for App Store', 'Privacy and data security are core principles of ovra. The app follows the store guidelines for remote-control tools.'),
      para('1. Decentralized WebRTC P2P Transmission', 'Devices connect directly, peer to peer. Video, audio and keyboard and mouse control are end-to-end encrypted with 256-bit DTLS/SRTP and never pass through or rest on a server of another party.'),
      list('2. System Permissions & Purposes', [
        lead('Screen and system audio recording:', 'to capture and encode the host\'s screen and sound; nothing is recorded or stored.'),
        lead('Accessibility:', 'to simulate mouse clicks and key presses on a Mac.'),
        lead('Virtual display driver (IDD):', 'plugs in a virtual screen during connections and blanks the physical monitor in privacy mode.'),
        lead('Secure storage (keychain):', 'keeps the static password with system-level cryptography.'),
      ]),
      para('3. Zero-Data Policy', 'No personal data, device characteristics, connection logs or keystrokes are collected, stored or sold. Passwords saved on this device can be wiped in the settings and are deleted together with the app.'),
    ].join(''),
  },
  supplement: {
    controls: [
      list('File Transfer &amp; Receive Location', [
        lead('Send during a session:', 'the always-visible Local Files button on the remote screen, or dropping files onto the screen, sends files to the host without leaving the session.'),
        lead('Check before sending:', 'the chosen files are listed with their total size and are sent only when you press Transfer.'),
        lead('Host to client:', 'a desktop host with a connected client sends files back over that same session.'),
        lead('Pickers:', 'desktop apps use the disk file picker; web and mobile clients use the system or browser picker.'),
        lead('Peer to peer only:', 'files travel only over the WebRTC session, through no file server and into no database.'),
        lead('No format or count limit:', 'files go one after another; the practical limits are memory, file interfaces, channel stability and disk space.'),
        lead('Resume:', 'an interrupted transfer continues from the received offset when the same file is chosen again (desktop receivers keep <code>.part</code> files; web and mobile receivers only while the page keeps its temporary data).'),
        lead('Where files are saved:', 'desktop apps save into the Downloads folder under <code>ovra-transfers</code> and show the full path; web and mobile clients hand the file to the platform\'s download flow.'),
      ]),
      list('Address Book &amp; Saved Passwords', [
        'The address book keeps a device ID, a nickname and a login password.',
        'Connect fills in the remote ID and the saved password.',
        'The data stays in this device\'s local storage; clearing the password field or removing the entry discards the password.',
      ]),
    ].join(''),
    privacy: list('4. Local Address Book &amp; File Storage', [
      'Device entries and saved login passwords stay on this device and are never uploaded.',
      'File transfers use the end-to-end encrypted WebRTC session.',
      'Desktop receivers write to Downloads/<code>ovra-transfers</code>; no copies are kept anywhere else.',
    ]),
  },
};
