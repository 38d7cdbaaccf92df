// The message (a failure, in words) and the note (what the page did) above the pictures.
function show(id, text) {
  const box = document.getElementById(id);
  box.textContent = text;
  box.hidden = !text;
}
export const showMessage = text => show('message', text);
export const showNote = text => show('note', text);
