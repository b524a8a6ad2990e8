import { type HelpLanguage, lead, list, para, points } from './markup';

export const help_ms: HelpLanguage = {
  base: {
    controls_title: 'Panduan',
    privacy_title: 'Privasi',
    controls: [
      list('Mod Sentuh &amp; Gerak Isyarat', [
        lead('Mod pad jejak (lalai):', 'gerakkan satu jari untuk menggerakkan kursor, ketik untuk klik kiri, ketik dua kali untuk menyeret. Dua jari untuk menatal, ketikan dua jari untuk klik kanan, dan tekan lama satu jari (400 ms) juga klik kanan.'),
        lead('Mod sentuhan terus:', 'ketikan mengklik tepat di kedudukan jari. Gegaran kecil jari diabaikan dan seretan hanya bermula selepas jeda singkat, jadi ketikan kekal tepat.'),
        lead('Gerak isyarat untuk hos Mac:', points(
          'Ketik tiga jari: membuka Mission Control.',
          'Leret tiga jari ke kiri atau kanan: menukar ruang kerja atau aplikasi skrin penuh.',
          'Gerak isyarat memberi getaran singkat.',
        )),
      ]),
      para('Papan Kekunci Maya', 'Selepas bersambung, butang papan kekunci pada dail memaparkan papan kekunci peranti anda sendiri: taip dalam apa-apa bahasa dan hantar gabungan kekunci.'),
      list('Dail Kawalan Terapung', [
        lead('Papan kekunci:', 'membuka papan kekunci peranti.'),
        lead('Mod:', 'bertukar antara pad jejak dan sentuhan terus.'),
        lead('Paparan:', 'muat skrin, saiz asal strim, atau penuhkan skrin.'),
        lead('Pintasan:', 'menghantar Ctrl-Alt-Del, Win, Alt-Tab atau Ctrl-Esc.'),
        lead('Log:', 'membuka log diagnostik hos jauh dan diagnostik rangkaian.'),
        lead('Kualiti:', 'bertukar antara pratetap:' + points(
          'Fluid: sehingga 120 fps jika disokong, YUV 4:2:0, 6 Mbps, kependaman terendah.',
          'Retina: 60 fps, YUV 4:4:4, 18 Mbps, teks tajam.',
          'Auto: dipilih berdasarkan RTT dan kehilangan paket yang diukur.',
        )),
      ]),
    ].join(''),
    privacy: [
      para('Pematuhan Privasi untuk App Store', 'Privasi dan keselamatan data ialah prinsip teras ovra. Aplikasi ini mematuhi garis panduan kedai untuk alat kawalan jauh.'),
      para('1. Penghantaran WebRTC P2P Tanpa Pusat', 'Peranti bersambung terus secara rakan ke rakan. Video, audio serta kawalan papan kekunci dan tetikus disulitkan hujung ke hujung dengan DTLS/SRTP 256-bit dan tidak sekali-kali melalui atau disimpan di pelayan pihak lain.'),
      list('2. Kebenaran Sistem &amp; Tujuannya', [
        lead('Rakaman skrin dan audio sistem:', 'hanya untuk menangkap dan mengekod gambar dan bunyi pada hos; tiada apa-apa dirakam atau disimpan.'),
        lead('Kebolehcapaian:', 'untuk menyimulasikan klik tetikus dan tekanan kekunci pada Mac.'),
        lead('Pemacu paparan maya (IDD):', 'memasang skrin maya semasa sambungan dan menggelapkan monitor fizikal dalam mod privasi.'),
        lead('Storan selamat (rantai kunci):', 'menyimpan kata laluan statik dengan kriptografi peringkat sistem.'),
      ]),
      para('3. Dasar Sifar Data', 'Kami tidak mengumpul, menyimpan atau menjual data peribadi, ciri peranti, log sambungan atau ketukan kekunci. Kata laluan yang disimpan pada peranti ini boleh dipadam dalam tetapan dan turut dipadam bersama aplikasi.'),
    ].join(''),
  },
  supplement: {
    controls: [
      list('Pemindahan Fail &amp; Lokasi Penerimaan', [
        lead('Hantar semasa sesi:', 'butang Fail Tempatan yang sentiasa kelihatan pada skrin jauh, atau melepaskan fail ke atas skrin, menghantar fail kepada hos tanpa meninggalkan sesi.'),
        lead('Dari hos ke klien:', 'hos desktop dengan klien yang bersambung boleh menghantar fail kembali melalui sesi yang sama.'),
        lead('Rakan ke rakan sahaja:', 'fail hanya bergerak melalui sesi WebRTC, tidak melalui pelayan fail dan tidak masuk ke mana-mana pangkalan data.'),
        lead('Lokasi simpanan:', 'aplikasi desktop menyimpan ke folder Muat Turun di bawah <code>ovra-transfers</code> dan memaparkan laluan penuh.'),
      ]),
      list('Buku Alamat &amp; Kata Laluan Tersimpan', [
        'Buku alamat menyimpan ID peranti, nama samaran dan kata laluan log masuk.',
        'Sambung akan mengisi ID jauh dan kata laluan yang disimpan.',
        'Data kekal dalam storan tempatan peranti ini; mengosongkan medan kata laluan atau membuang entri akan membuang kata laluan itu.',
      ]),
    ].join(''),
    privacy: list('4. Buku Alamat Tempatan &amp; Storan Fail', [
      'Entri peranti dan kata laluan log masuk yang disimpan kekal pada peranti ini dan tidak dimuat naik.',
      'Pemindahan fail menggunakan sesi WebRTC yang disulitkan hujung ke hujung.',
      'Penerima desktop menulis ke Muat Turun/<code>ovra-transfers</code>; tiada salinan disimpan di tempat lain.',
    ]),
  },
};
