// Reads a file beside the page. XMLHttpRequest rather than fetch(): the desktop webview refuses
// fetch() on its own application scheme. The status is not looked at; the caller judges the body.
export function load_text(url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'text';
    xhr.onload = () => resolve(xhr.responseText);
    xhr.onerror = () => reject(new Error(`request failed: ${url}`));
    xhr.onabort = () => reject(new Error(`request aborted: ${url}`));
    xhr.send();
  });
}
