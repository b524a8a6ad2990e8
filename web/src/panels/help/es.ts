import { type HelpLanguage, lead, list, para, points } from './markup';

export const help_es: HelpLanguage = {
  base: {
    controls_title: 'Guía',
    privacy_title: 'Privacidad',
    controls: [
      list('Modos táctiles y gestos', [
        lead('Modo trackpad (predeterminado):', 'un dedo mueve el cursor, un toque hace clic izquierdo y un doble toque arrastra. Dos dedos desplazan, un toque con dos dedos hace clic derecho, y una pulsación larga con un dedo (400 ms) también hace clic derecho.'),
        lead('Modo táctil directo:', 'un toque hace clic justo donde está el dedo. Se ignoran los pequeños temblores y el arrastre empieza tras un breve retardo, para que los toques sean precisos.'),
        lead('Gestos para un host Mac:', points(
          'Toque con tres dedos: abre Mission Control.',
          'Deslizar tres dedos a la izquierda o a la derecha: cambia de escritorio o de app a pantalla completa.',
          'Los gestos responden con una breve vibración.',
        )),
      ]),
      para('Teclado virtual', 'Una vez conectado, el botón de teclado del dial abre el teclado de su dispositivo: escriba en cualquier idioma y envíe combinaciones de teclas.'),
      list('Dial de control flotante', [
        lead('Teclado:', 'abre el teclado del dispositivo.'),
        lead('Modo:', 'alterna entre trackpad y táctil directo.'),
        lead('Pantalla:', 'ajustar a la pantalla, tamaño original del stream o rellenar.'),
        lead('Atajos:', 'envía Ctrl-Alt-Supr, Win, Alt-Tab o Ctrl-Esc.'),
        lead('Registros:', 'abre el registro de diagnóstico del host remoto y el diagnóstico de red.'),
        lead('Calidad:', 'cambia entre perfiles:' + points(
          'Fluid: hasta 120 fps donde se admita, YUV 4:2:0, 6 Mbps, latencia mínima.',
          'Retina: 60 fps, YUV 4:4:4, 18 Mbps, texto nítido.',
          'Auto: elegido según el RTT y la pérdida de paquetes medidos.',
        )),
      ]),
    ].join(''),
    privacy: [
      para('Cumplimiento de privacidad para la App Store', 'La privacidad y la seguridad de los datos son principios esenciales de ovra. La app sigue las directrices de la tienda para herramientas de control remoto.'),
      para('1. Transmisión WebRTC P2P descentralizada', 'Los dispositivos se conectan directamente entre sí. El vídeo, el audio y el control de teclado y ratón están cifrados de extremo a extremo con DTLS/SRTP de 256 bits y nunca pasan por servidores de terceros ni se guardan en ellos.'),
      list('2. Permisos del sistema y su finalidad', [
        lead('Grabación de pantalla y audio del sistema:', 'solo para capturar y codificar la imagen y el sonido en el host; no se graba ni se guarda nada.'),
        lead('Accesibilidad:', 'para simular clics del ratón y pulsaciones de teclas en un Mac.'),
        lead('Controlador de pantalla virtual (IDD):', 'conecta una pantalla virtual durante las conexiones y oscurece el monitor físico en el modo privacidad.'),
        lead('Almacenamiento seguro (llavero):', 'guarda la contraseña fija con cifrado a nivel de sistema.'),
      ]),
      para('3. Política de cero datos', 'No recopilamos, guardamos ni vendemos datos personales, características del dispositivo, registros de conexión ni pulsaciones de teclas. Las contraseñas guardadas en este dispositivo pueden borrarse en los ajustes y se eliminan junto con la app.'),
    ].join(''),
  },
  supplement: {
    controls: [
      list('Transferencia de archivos y ubicación de recepción', [
        lead('Enviar durante la sesión:', 'el botón Archivos locales, siempre visible en la pantalla remota, o soltar archivos sobre ella, envía archivos al host sin salir de la sesión.'),
        lead('Del host al cliente:', 'un host de escritorio con un cliente conectado puede devolver archivos por la misma sesión.'),
        lead('Solo entre pares:', 'los archivos viajan únicamente por la sesión WebRTC, sin servidor de archivos y sin entrar en ninguna base de datos.'),
        lead('Dónde se guardan:', 'las apps de escritorio guardan en la carpeta Descargas, dentro de <code>ovra-transfers</code>, y muestran la ruta completa.'),
      ]),
      list('Libreta de direcciones y contraseñas guardadas', [
        'La libreta guarda un ID de dispositivo, un apodo y una contraseña de acceso.',
        'Conectar rellena el ID remoto y la contraseña guardada.',
        'Los datos se quedan en el almacenamiento local de este dispositivo; vaciar el campo de contraseña o quitar la entrada descarta la contraseña.',
      ]),
    ].join(''),
    privacy: list('4. Libreta de direcciones local y almacenamiento de archivos', [
      'Las entradas de dispositivos y las contraseñas de acceso guardadas se quedan en este dispositivo y nunca se suben.',
      'Las transferencias de archivos usan la sesión WebRTC cifrada de extremo a extremo.',
      'Los receptores de escritorio escriben en Descargas/<code>ovra-transfers</code>; no quedan copias en ningún otro lugar.',
    ]),
  },
};
