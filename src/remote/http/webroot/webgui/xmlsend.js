// Sends the request to the XML API (relative to this page) with the typed
// credentials and shows the answer.
function sendXml(text) {
  var user = document.getElementById("user").value;
  var password = document.getElementById("password").value;
  var headers = {"Content-Type": "text/xml; charset=utf-8"};
  if (user !== "") {
    var bytes = new TextEncoder().encode(user + ":" + password);
    var binary = "";
    bytes.forEach(function (b) { binary += String.fromCharCode(b); });
    headers["Authorization"] = "Basic " + btoa(binary);
  }
  var answer = document.getElementById("answer");
  answer.textContent = "...";
  fetch("../qv7api/v0/xmlinterface.xml", {method: "POST", headers: headers, body: text})
    .then(function (r) { return r.text().then(function (t) { answer.textContent = r.status + " " + r.statusText + "\n" + t; }); })
    .catch(function (e) { answer.textContent = String(e); });
  return false;
}
