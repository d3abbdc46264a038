// Stand-in for the interface build: enough for the host to serve and test.
const app = document.getElementById("app");
app.textContent = "Ornivo — 自动对齐";
