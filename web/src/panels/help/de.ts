import { type HelpLanguage, lead, list, para, points } from './markup';

export const help_de: HelpLanguage = {
  base: {
    controls_title: 'Anleitung',
    privacy_title: 'Datenschutz',
    controls: [
      list('Touch-Modi &amp; Gesten', [
        lead('Trackpad-Modus (Standard):', 'ein Finger bewegt den Zeiger, Tippen ist ein Linksklick, doppeltes Tippen zieht. Zwei Finger scrollen, Tippen mit zwei Fingern ist ein Rechtsklick, ebenso langes Drücken mit einem Finger (400 ms).'),
        lead('Direkter Touch-Modus:', 'Tippen klickt genau dort, wo der Finger ist. Leichtes Zittern wird unterdrückt und Ziehen beginnt erst nach kurzer Verzögerung, damit Tipps präzise bleiben.'),
        lead('Gesten für einen Mac-Host:', points(
          'Tippen mit drei Fingern: öffnet Mission Control.',
          'Wischen mit drei Fingern nach links oder rechts: wechselt Spaces oder Vollbild-Apps.',
          'Gesten antworten mit einer kurzen Vibration.',
        )),
      ]),
      para('Virtuelle Tastatur', 'Nach dem Verbinden öffnet die Tastaturtaste des Steuerrads die Tastatur Ihres Geräts: Schreiben Sie in jeder Sprache und senden Sie Tastenkombinationen.'),
      list('Schwebendes Steuerrad', [
        lead('Tastatur:', 'öffnet die Tastatur des Geräts.'),
        lead('Modus:', 'wechselt zwischen Trackpad und direktem Touch.'),
        lead('Anzeige:', 'an den Bildschirm anpassen, Originalgröße des Streams oder füllen.'),
        lead('Tastenkürzel:', 'sendet Strg-Alt-Entf, Win, Alt-Tab oder Strg-Esc.'),
        lead('Logs:', 'öffnet das Diagnoseprotokoll des entfernten Hosts und die Netzwerkdiagnose.'),
        lead('Qualität:', 'wechselt zwischen Voreinstellungen:' + points(
          'Fluid: bis zu 120 fps, wo unterstützt, YUV 4:2:0, 6 Mbit/s, geringste Latenz.',
          'Retina: 60 fps, YUV 4:4:4, 18 Mbit/s, scharfer Text.',
          'Auto: nach gemessener RTT und Paketverlust gewählt.',
        )),
      ]),
    ].join(''),
    privacy: [
      para('Datenschutz-Konformität für den App Store', 'Datenschutz und Datensicherheit sind Grundprinzipien von ovra. Die App folgt den Store-Richtlinien für Fernsteuerungs-Werkzeuge.'),
      para('1. Dezentrale WebRTC-P2P-Übertragung', 'Geräte verbinden sich direkt Peer-to-Peer. Video, Audio sowie Tastatur- und Maussteuerung sind mit 256-Bit-DTLS/SRTP Ende-zu-Ende verschlüsselt und laufen weder über Server Dritter noch werden sie dort gespeichert.'),
      list('2. Systemberechtigungen &amp; Zwecke', [
        lead('Bildschirm- und Systemaudioaufnahme:', 'nur zum Erfassen und Kodieren von Bild und Ton auf dem Host; nichts wird aufgezeichnet oder gespeichert.'),
        lead('Bedienungshilfen:', 'um auf einem Mac Mausklicks und Tastendrücke zu simulieren.'),
        lead('Virtueller Anzeigetreiber (IDD):', 'schließt während Verbindungen einen virtuellen Bildschirm an und schwärzt im Privatsphäre-Modus den physischen Monitor.'),
        lead('Sicherer Speicher (Schlüsselbund):', 'bewahrt das feste Passwort mit Verschlüsselung auf Systemebene auf.'),
      ]),
      para('3. Null-Daten-Richtlinie', 'Es werden keine persönlichen Daten, Gerätemerkmale, Verbindungsprotokolle oder Tastatureingaben erhoben, gespeichert oder verkauft. Auf diesem Gerät gespeicherte Passwörter lassen sich in den Einstellungen löschen und werden mit der App entfernt.'),
    ].join(''),
  },
  supplement: {
    controls: [
      list('Dateiübertragung &amp; Speicherort', [
        lead('Während der Sitzung senden:', 'die stets sichtbare Schaltfläche „Lokale Dateien“ auf dem entfernten Bildschirm oder Ablegen von Dateien darauf sendet Dateien an den Host, ohne die Sitzung zu verlassen.'),
        lead('Vom Host zum Client:', 'ein Desktop-Host mit verbundenem Client sendet Dateien über dieselbe Sitzung zurück.'),
        lead('Nur Peer-to-Peer:', 'Dateien laufen nur über die WebRTC-Sitzung, über keinen Dateiserver und in keine Datenbank.'),
        lead('Speicherort:', 'Desktop-Apps speichern im Ordner „Downloads“ unter <code>ovra-transfers</code> und zeigen den vollständigen Pfad.'),
      ]),
      list('Adressbuch &amp; gespeicherte Passwörter', [
        'Das Adressbuch speichert eine Geräte-ID, einen Spitznamen und ein Anmeldepasswort.',
        '„Verbinden“ füllt die entfernte ID und das gespeicherte Passwort aus.',
        'Die Daten bleiben im lokalen Speicher dieses Geräts; ein geleertes Passwortfeld oder ein entfernter Eintrag verwirft das Passwort.',
      ]),
    ].join(''),
    privacy: list('4. Lokales Adressbuch &amp; Dateiablage', [
      'Geräteeinträge und gespeicherte Anmeldepasswörter bleiben auf diesem Gerät und werden nie hochgeladen.',
      'Dateiübertragungen nutzen die Ende-zu-Ende-verschlüsselte WebRTC-Sitzung.',
      'Desktop-Empfänger schreiben nach Downloads/<code>ovra-transfers</code>; nirgendwo sonst bleiben Kopien.',
    ]),
  },
};
