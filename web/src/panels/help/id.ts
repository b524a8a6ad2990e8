import { type HelpLanguage, lead, list, para, points } from './markup';

export const help_id: HelpLanguage = {
  base: {
    controls_title: 'Panduan',
    privacy_title: 'Privasi',
    controls: [
      list('Mode Sentuh &amp; Gestur', [
        lead('Mode trackpad (bawaan):', 'geser satu jari untuk menggerakkan kursor, ketuk untuk klik kiri, ketuk dua kali untuk menyeret. Dua jari untuk menggulir, ketukan dua jari untuk klik kanan, dan tekan lama satu jari (400 md) juga klik kanan.'),
        lead('Mode sentuh langsung:', 'ketukan mengklik tepat di posisi jari. Getaran kecil jari diabaikan dan seretan baru dimulai setelah jeda singkat, sehingga ketukan tetap tepat.'),
        lead('Gestur untuk host Mac:', points(
          'Ketuk tiga jari: membuka Mission Control.',
          'Usap tiga jari ke kiri atau kanan: berpindah Space atau aplikasi layar penuh.',
          'Gestur memberi getaran singkat.',
        )),
      ]),
      para('Keyboard Virtual', 'Setelah terhubung, tombol keyboard pada dial memunculkan keyboard perangkat Anda sendiri: ketik dalam bahasa apa pun dan kirim kombinasi tombol.'),
      list('Dial Kontrol Mengambang', [
        lead('Keyboard:', 'membuka keyboard perangkat.'),
        lead('Mode:', 'beralih antara trackpad dan sentuh langsung.'),
        lead('Tampilan:', 'sesuaikan dengan layar, ukuran asli stream, atau penuhi layar.'),
        lead('Pintasan:', 'mengirim Ctrl-Alt-Del, Win, Alt-Tab, atau Ctrl-Esc.'),
        lead('Log:', 'membuka log diagnostik host jarak jauh dan diagnostik jaringan.'),
        lead('Kualitas:', 'beralih antar preset:' + points(
          'Fluid: hingga 120 fps bila didukung, YUV 4:2:0, 6 Mbps, latensi terendah.',
          'Retina: 60 fps, YUV 4:4:4, 18 Mbps, teks tajam.',
          'Auto: dipilih dari RTT dan kehilangan paket yang terukur.',
        )),
      ]),
    ].join(''),
    privacy: [
      para('Kepatuhan Privasi untuk App Store', 'Privasi dan keamanan data adalah prinsip utama ovra. Aplikasi ini mengikuti pedoman toko untuk alat kendali jarak jauh.'),
      para('1. Transmisi WebRTC P2P Terdesentralisasi', 'Perangkat terhubung langsung secara peer-to-peer. Video, audio, serta kendali keyboard dan mouse dienkripsi ujung ke ujung dengan DTLS/SRTP 256-bit dan tidak pernah melewati atau disimpan di server pihak lain.'),
      list('2. Izin Sistem &amp; Tujuannya', [
        lead('Perekaman layar dan audio sistem:', 'hanya untuk menangkap dan mengodekan gambar dan suara di host; tidak ada yang direkam atau disimpan.'),
        lead('Aksesibilitas:', 'untuk menyimulasikan klik mouse dan penekanan tombol di Mac.'),
        lead('Driver tampilan virtual (IDD):', 'memasang layar virtual selama koneksi dan menggelapkan monitor fisik dalam mode privasi.'),
        lead('Penyimpanan aman (keychain):', 'menyimpan kata sandi statis dengan kriptografi tingkat sistem.'),
      ]),
      para('3. Kebijakan Tanpa Data', 'Kami tidak mengumpulkan, menyimpan, atau menjual data pribadi, ciri perangkat, log koneksi, maupun ketikan. Kata sandi yang tersimpan di perangkat ini dapat dihapus di pengaturan dan ikut terhapus bersama aplikasi.'),
    ].join(''),
  },
  supplement: {
    controls: [
      list('Transfer File &amp; Lokasi Penerimaan', [
        lead('Kirim selama sesi:', 'tombol File Lokal yang selalu terlihat di layar jarak jauh, atau menjatuhkan file ke layar, mengirim file ke host tanpa meninggalkan sesi.'),
        lead('Dari host ke klien:', 'host desktop dengan klien yang terhubung dapat mengirim file kembali melalui sesi yang sama.'),
        lead('Hanya peer-to-peer:', 'file hanya lewat sesi WebRTC, tidak melalui server file dan tidak masuk ke basis data mana pun.'),
        lead('Lokasi penyimpanan:', 'aplikasi desktop menyimpan ke folder Unduhan di bawah <code>ovra-transfers</code> dan menampilkan jalur lengkapnya.'),
      ]),
      list('Buku Alamat &amp; Kata Sandi Tersimpan', [
        'Buku alamat menyimpan ID perangkat, nama panggilan, dan kata sandi login.',
        'Hubungkan akan mengisi ID jarak jauh dan kata sandi tersimpan.',
        'Data tetap di penyimpanan lokal perangkat ini; mengosongkan kolom kata sandi atau menghapus entri akan membuang kata sandi tersebut.',
      ]),
    ].join(''),
    privacy: list('4. Buku Alamat Lokal &amp; Penyimpanan File', [
      'Entri perangkat dan kata sandi login tersimpan tetap di perangkat ini dan tidak pernah diunggah.',
      'Transfer file memakai sesi WebRTC yang terenkripsi ujung ke ujung.',
      'Penerima desktop menulis ke Unduhan/<code>ovra-transfers</code>; tidak ada salinan di tempat lain.',
    ]),
  },
};
